// The shared corpus of real TIFF and GIF files through LoadPicture, each compared with
// ImageMagick's decode of it (the corpus's ref/NAME.png, over white): files ImageMagick reads
// cleanly come out exact, files it refuses as damaged are refused, files it reads with warnings
// are refused or come out exact. Where ImageMagick is wrong, the file is listed with the reason
// and compared with the picture we follow.
#include <QDir>
#include <QFile>
#include <QHash>
#include <QTest>

#include <tiffio.h>

#include "LoaderSupport.h"
#include "RasterCorpus.h"
#include "formats/PictureLoader.h"

namespace {

// Both paths are string macros that the build must define; there is no fallback here, so pointing
// the test at another corpus means building it again.
const QString kCorpus = QStringLiteral(KX_RASTER_CORPUS);
const QString kRefs = QStringLiteral(KX_TEST_DATA "/raster-refs/");

// What a file read otherwise than ImageMagick reads it is compared with instead.
enum class Reference {
    None,        // nothing to compare with: the picture must differ from ImageMagick's
    Corpus,      // ImageMagick's picture of another file of the corpus holding the same picture
    Libvips,     // libvips's picture (tests/data/raster-refs, made by scripts/make-raster-refs.sh)
    LibtiffRgba, // libtiff's own RGBA reader, over white
    Signed,      // ImageMagick's picture with each sample's sign restored (offset by 128)
};

// Files that are not listed get a default-made Known from the hash, with an empty reason. The test
// tells listed from unlisted by that alone, so an entry without a reason would be treated as if it
// were not there.
struct Known {
    QString reason;
    Reference reference = Reference::None;
    QString other = {}; // Corpus: the other file's name
};

// The table is built on the first call and lives until the program ends, so the returned reference
// stays good.
const QHash<QString, Known>& knownDifferences() {
    static const QString libvipsTurns = QStringLiteral(
        "ImageMagick 6.9 turns a transposed picture without swapping its sides (cut to \"Thi\"); "
        "libvips shows the text as orientation 1 does: we follow libvips");
    static const QString inverted = QStringLiteral(
        "a min-is-white copy of pil_hopper: ImageMagick 6.9 shows it negative, libvips as the "
        "original: we follow libvips");
    static const QString oldJpeg = QStringLiteral(
        "old-style JPEG: ImageMagick 6.9 paints its YCbCr as RGB (green), libvips refuses it: we "
        "follow libtiff's own conversion");
    // The keys are bare file names, because the test looks up the name without its folder: two
    // files of the same name in different folders would share one entry.
    static const QHash<QString, Known> known = {
        {"pil_g4_orientation_5.tif", {libvipsTurns, Reference::Libvips}},
        {"pil_g4_orientation_7.tif", {libvipsTurns, Reference::Libvips}},
        {"pil_g4-fillorder-test.tif",
         {"FillOrder 2 (libtiff reverses the bits): ImageMagick 6.9 draws a blank page, libvips "
          "the text: we follow libvips",
          Reference::Libvips}},
        {"pil_hopper2I.tif", {inverted, Reference::Corpus, "pil_hopper2.tif"}},
        {"pil_hopper2IR.tif", {inverted, Reference::Corpus, "pil_hopper2.tif"}},
        {"pil_hopper4I.tif", {inverted, Reference::Corpus, "pil_hopper4.tif"}},
        {"pil_hopper4IR.tif", {inverted, Reference::Corpus, "pil_hopper4.tif"}},
        {"pil_rdf.tif",
         {"a palette with alpha: ImageMagick 6.9 misplaces the colour map's entries, libvips "
          "takes them as stored: we follow libvips",
          Reference::Libvips}},
        {"lt_minisblack-2c-8b-alpha.tiff",
         {"grey and alpha in planes: ImageMagick 6.9 loses the alpha plane and libvips weaves "
          "the planes row by row: we follow libtiff's own RGBA reader",
          Reference::LibtiffRgba}},
        {"lt_ojpeg_chewey_subsamp21_multi_strip.tiff", {oldJpeg, Reference::LibtiffRgba}},
        {"lt_ojpeg_zackthecat_subsamp22_single_strip.tiff", {oldJpeg, Reference::LibtiffRgba}},
        {"pil_old-style-jpeg-compression.tif", {oldJpeg, Reference::LibtiffRgba}},
        {"pil_old-style-jpeg-compression-no-samplesperpixel.tif",
         {oldJpeg, Reference::LibtiffRgba}},
        {"pil_tiff_tiled_cmyk_jpeg.tif",
         {"not damaged: ImageMagick 6.9 reads no tiled CMYK JPEG; libvips reads it, as we do, the "
          "same picture as the striped file",
          Reference::Corpus, "pil_tiff_strip_cmyk_jpeg.tif"}},
        {"pil_8bit.s.tif",
         {"signed 8-bit grey: ImageMagick 6.9 takes the samples as unsigned, libvips clips the "
          "negative ones to black: we offset them by 128, as 16-bit ones are by both",
          Reference::Signed}},
        {"pil_16_bit_binary_pgm.tiff",
         {"signed 32-bit grey of small values: ImageMagick 6.9 takes them as unsigned (black), "
          "libvips clips them (white): offset by 2^31 they are mid grey"}},
    };
    return known;
}

// The picture libtiff's RGBA reader makes of `path`, over white.
QImage libtiffRgba(const QString& path) {
    TIFF* tiff = TIFFOpen(QFile::encodeName(path).constData(), "r");
    // A null image is this function's only sign of failure, here and when the read below fails;
    // the test then reports that there is no reference.
    if (tiff == nullptr)
        return {};
    std::uint32_t w = 0, h = 0;
    TIFFGetField(tiff, TIFFTAG_IMAGEWIDTH, &w);
    TIFFGetField(tiff, TIFFTAG_IMAGELENGTH, &h);
    // One side is widened before multiplying, since width times height could overflow 32 bits.
    std::vector<std::uint32_t> raster(std::size_t(w) * h);
    QImage image;
    // Asking for the top-left origin puts row 0 first in the raster, as QImage has it; libtiff's
    // plain RGBA call starts from the bottom row. The final 0 tells libtiff not to stop at the
    // first error.
    if (TIFFReadRGBAImageOriented(tiff, w, h, raster.data(), ORIENTATION_TOPLEFT, 0)) {
        image = QImage(int(w), int(h), QImage::Format_RGB32);
        for (std::uint32_t y = 0; y < h; ++y)
            for (std::uint32_t x = 0; x < w; ++x) {
                const std::uint32_t p = raster[std::size_t(y) * w + x];
                // White shows through by what alpha leaves. Half-covered red comes as R = 128, G =
                // B = 0, A = 128; white is 127, which gives (255, 127, 127). A premultiplied
                // colour is no greater than its alpha, so the sum stays within 255.
                const int white = 255 - int(TIFFGetA(p)); // the colours come premultiplied
                image.setPixel(int(x), int(y),
                               qRgb(int(TIFFGetR(p)) + white, int(TIFFGetG(p)) + white,
                                    int(TIFFGetB(p)) + white));
            }
    }
    TIFFClose(tiff);
    return image;
}

} // namespace

// QtTest pairs the two slots by name, so renaming one means renaming the other. The reading slot
// runs once for each row its _data partner adds.
class TestRasterCorpus : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void readsAsTheReference_data();
    void readsAsTheReference();
};

void TestRasterCorpus::initTestCase() {
    // A skip in initTestCase skips the whole class, so a machine without the corpus reports a skip
    // and not failures.
    if (!QDir(kCorpus).exists())
        QSKIP("the shared raster corpus is not on this machine");
    kx::setPictureAllocationLimit();
}

void TestRasterCorpus::readsAsTheReference_data() {
    QTest::addColumn<QString>("file");
    QTest::addColumn<QString>("status");
    QTest::addColumn<int>("tolerance");
    // A file with no status still gets a row, marked "unlisted", which the test fails on: a
    // picture added to the corpus without a status cannot go unnoticed.
    for (const rastercorpus::File& f : rastercorpus::files(kCorpus))
        QTest::newRow(qPrintable(f.folder + '/' + f.name))
            << f.path << (f.status.isEmpty() ? QStringLiteral("unlisted") : f.status)
            << rastercorpus::toleranceOf(f.path);
}

void TestRasterCorpus::readsAsTheReference() {
    QFETCH(QString, file);
    QFETCH(QString, status);
    QFETCH(int, tolerance);
    QVERIFY2(status != "unlisted", "the file is not in the corpus's status list");
    const QString name = QFileInfo(file).fileName();
    // For a name that is not in the table this is an empty Known: no reason, Reference::None.
    const Known known = knownDifferences().value(name);
    QImage actual;
    QString refusal;
    // A refusal is only noted here and judged below, because whether it is right depends on the
    // status and on the table.
    try {
        actual = kx::LoadPicture(file);
    } catch (const Failure& failure) {
        refusal = failure.message();
        // An empty message would look like no refusal at all further down, where the emptiness of
        // this string is what is tested.
        QVERIFY(!refusal.isEmpty());
    }
    // A listed file goes on to the comparison even with status "fail": ImageMagick's refusal says
    // nothing about damage when the reason is that it lacks the format, as with the tiled CMYK
    // JPEG.
    if (status == "fail" && known.reason.isEmpty()) {
        QVERIFY2(actual.isNull(), "a damaged file was drawn");
        return;
    }
    if (status == "warn" && actual.isNull())
        return;
    QVERIFY2(refusal.isEmpty(), qPrintable("refused: " + refusal));
    // With Reference::Corpus the whole substitution happens here, through the other file's name,
    // looked up in the same folder; the switch below has nothing left to do for it.
    QImage expected(rastercorpus::referenceOf(QFileInfo(file).path(),
                                              known.other.isEmpty() ? name : known.other));
    switch (known.reference) {
    case Reference::Libvips:
        expected = QImage(kRefs + QFileInfo(name).completeBaseName() + ".png");
        break;
    case Reference::LibtiffRgba:
        expected = libtiffRgba(file);
        break;
    case Reference::Signed:
        // In RGB32 setPixel takes a colour; in an indexed picture it would take a palette index.
        // Flipping the top bit of a channel adds 128 modulo 256: a stored -1, read as 255, becomes
        // 127, and -128, read as 128, becomes 0.
        expected = expected.convertToFormat(QImage::Format_RGB32);
        for (int y = 0; y < expected.height(); ++y)
            for (int x = 0; x < expected.width(); ++x)
                expected.setPixel(x, y, expected.pixel(x, y) ^ 0x808080);
        break;
    default:
        break;
    }
    // This stands before the expected failure, so that a missing reference fails the test and does
    // not pass for the expected difference.
    QVERIFY2(!expected.isNull(), qPrintable("no reference for " + name));
    // The expectation applies to the next check, the one on the difference. If our picture ever
    // matches ImageMagick's, QtTest reports an unexpected pass, which tells us the entry is out of
    // date.
    if (known.reference == Reference::None && !known.reason.isEmpty())
        QEXPECT_FAIL("", qPrintable(known.reason), Abort);
    const QString difference = differenceBeyond(actual, expected, tolerance);
    QVERIFY2(difference.isEmpty(), qPrintable(difference));
}

QTEST_MAIN(TestRasterCorpus)
#include "tst_rastercorpus.moc"
