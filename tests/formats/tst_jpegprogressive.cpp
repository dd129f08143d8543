// Progressive JPEGs, whose coefficients the decoder keeps in its compact store until the last
// scan: written here by libjpeg, decoded as libjpeg decodes them with its own arrays, refused when
// cut, and the store's size bounded by the file's for the worst content.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include <jpeglib.h>

#include <QRandomGenerator>
#include <QTest>

#include "JpegFiles.h"
#include "LoaderSupport.h"
#include "Pictures.h"
#include "files/Failure.h"
#include "formats/JpegCoefficientStore.h"
#include "formats/JpegDecoder.h"

namespace {

using kxtest::Layout;
using kxtest::libjpegDecode;
using kxtest::Progression;
using kxtest::writeJpeg;

// libjpeg's decompression of `data`, its header read, with `store` holding the coefficients
// (libjpeg's own arrays without one). The store must outlive it.
struct Decompression {
    Decompression(const QByteArray& data, kx::JpegCoefficientStore* store) {
        info.err = jpeg_std_error(&errors);
        jpeg_create_decompress(&info);
        if (store != nullptr)
            store->attach(common());
        jpeg_mem_src(&info, reinterpret_cast<const unsigned char*>(data.constData()),
                     static_cast<unsigned long>(data.size()));
        jpeg_read_header(&info, TRUE);
    }
    ~Decompression() { jpeg_destroy_decompress(&info); }
    Decompression(const Decompression&) = delete;
    Decompression& operator=(const Decompression&) = delete;
    j_common_ptr common() { return reinterpret_cast<j_common_ptr>(&info); }

    jpeg_decompress_struct info{};
    jpeg_error_mgr errors{};
};

// The coefficients of every component, row by row, as jpeg_read_coefficients gives them, with
// the store holding them or libjpeg's own arrays; and the store's peak.
struct Coefficients {
    std::vector<JCOEF> values;
    std::size_t stored = 0;
};

Coefficients readCoefficients(const QByteArray& data, bool compact) {
    kx::JpegCoefficientStore store;
    Decompression d(data, compact ? &store : nullptr);
    jpeg_decompress_struct& info = d.info;
    jvirt_barray_ptr* arrays = jpeg_read_coefficients(&info);
    Coefficients result;
    for (int c = 0; c < info.num_components; ++c) {
        const jpeg_component_info& comp = info.comp_info[c];
        for (JDIMENSION r = 0; r < comp.height_in_blocks; ++r) {
            JBLOCKARRAY rows = info.mem->access_virt_barray(d.common(), arrays[c], r, 1, FALSE);
            const JCOEF* first = rows[0][0];
            result.values.insert(result.values.end(), first,
                                 first + std::size_t(DCTSIZE2) * comp.width_in_blocks);
        }
    }
    jpeg_finish_decompress(&info);
    result.stored = store.peakBytes();
    return result;
}

// Values a row of blocks holds, by kind of row: all zero, every coefficient at an extreme, sparse
// and mixed.
JCOEF testValue(JDIMENSION row, JDIMENSION block, int k) {
    static const JCOEF extremes[] = {1,    -1,    2,    -2,    127,   -128,  255,    -256,
                                     8191, -8191, 8192, -8192, 16383, 32767, -32767, -32768};
    const std::uint32_t h = (row * 7919u + block * 104729u + std::uint32_t(k) * 31u) * 2654435761u;
    switch (row % 4) {
    case 0:
        return 0;
    case 1:
        return extremes[(h >> 8) % 16];
    case 2:
        return (h >> 24) < 12 ? extremes[(h >> 4) % 16] : 0;
    default:
        return (h >> 24) < 128 ? JCOEF(int((h >> 8) % 61) - 30) : 0;
    }
}

} // namespace

class TestJpegProgressive : public QObject {
    Q_OBJECT

private slots:
    void decodesAsLibjpeg_data();
    void decodesAsLibjpeg();
    void keepsEveryCoefficient_data();
    void keepsEveryCoefficient();
    void keepsWhatIsWrittenIntoIt();
    void refusesCutFile_data();
    void refusesCutFile();
    void storeStaysNearTheFileSize_data();
    void storeStaysNearTheFileSize();
    void givesBackRowsAsTheyAreRead();
};

void TestJpegProgressive::decodesAsLibjpeg_data() {
    QTest::addColumn<Layout>("layout");
    QTest::addColumn<QSize>("size");
    QTest::addColumn<int>("quality");
    QTest::addColumn<Progression>("progression");
    const auto full = Progression::Full, partial = Progression::Partial;
    QTest::newRow("4:2:0") << Layout::Ycc420 << QSize(320, 240) << 90 << full;
    QTest::newRow("4:4:4") << Layout::Ycc444 << QSize(320, 240) << 90 << full;
    QTest::newRow("4:2:2") << Layout::Ycc422 << QSize(320, 240) << 90 << full;
    QTest::newRow("greyscale") << Layout::Grey << QSize(320, 240) << 90 << full;
    QTest::newRow("CMYK") << Layout::Cmyk << QSize(200, 136) << 90 << full;
    QTest::newRow("4:2:0, sides not a multiple of the block")
        << Layout::Ycc420 << QSize(333, 217) << 85 << full;
    QTest::newRow("4:4:4, one pixel") << Layout::Ycc444 << QSize(1, 1) << 90 << full;
    QTest::newRow("4:2:0, one row of pixels") << Layout::Ycc420 << QSize(301, 1) << 90 << full;
    QTest::newRow("4:2:0, quality 100") << Layout::Ycc420 << QSize(160, 120) << 100 << full;
    QTest::newRow("4:4:4, quality 20") << Layout::Ycc444 << QSize(160, 120) << 20 << full;
    QTest::newRow("4:2:0, unfinished progression")
        << Layout::Ycc420 << QSize(333, 217) << 90 << partial;
    QTest::newRow("4:4:4, unfinished progression")
        << Layout::Ycc444 << QSize(320, 240) << 90 << partial;
    QTest::newRow("greyscale, unfinished progression")
        << Layout::Grey << QSize(200, 300) << 90 << partial;
}

// Pixel for pixel as libjpeg's own arrays give it; a finished progression also as the baseline
// file of the same coefficients gives it (every coefficient whole, nothing is smoothed).
void TestJpegProgressive::decodesAsLibjpeg() {
    QFETCH(Layout, layout);
    QFETCH(QSize, size);
    QFETCH(int, quality);
    QFETCH(Progression, progression);
    const QImage picture = kxtest::photoLike(size.width(), size.height(), 12);
    const QByteArray progressive = writeJpeg(picture, layout, progression, quality);
    LOAD_OR_FAIL(decoded, kx::decodeJpeg(progressive));
    QCOMPARE(decoded.size(), size);
    if (layout != Layout::Cmyk)
        QCOMPARE(kxtest::firstDifference(decoded, libjpegDecode(progressive)), QString());
    if (progression == Progression::Full) {
        const QByteArray baseline = writeJpeg(picture, layout, Progression::None, quality);
        LOAD_OR_FAIL(fromBaseline, kx::decodeJpeg(baseline));
        QCOMPARE(kxtest::firstDifference(decoded, fromBaseline), QString());
    }
}

void TestJpegProgressive::keepsEveryCoefficient_data() {
    QTest::addColumn<QByteArray>("file");
    const QImage photo = kxtest::photoLike(400, 300, 12);
    QTest::newRow("4:2:0 progressive") << writeJpeg(photo, Layout::Ycc420, Progression::Full, 90);
    QTest::newRow("4:4:4 progressive") << writeJpeg(photo, Layout::Ycc444, Progression::Full, 95);
    QTest::newRow("greyscale progressive, noise at quality 100")
        << writeJpeg(kxtest::noisePicture(128, 96), Layout::Grey, Progression::Full, 100);
    QTest::newRow("4:2:0 baseline") << writeJpeg(photo, Layout::Ycc420, Progression::None, 75);
}

void TestJpegProgressive::keepsEveryCoefficient() {
    QFETCH(QByteArray, file);
    const Coefficients own = readCoefficients(file, false);
    const Coefficients compact = readCoefficients(file, true);
    QVERIFY(!own.values.empty());
    QVERIFY(own.values == compact.values);
}

// Values no 8-bit file makes (up to the 16-bit extremes), dense and sparse rows, written through
// a one-row window and read back in the other order.
void TestJpegProgressive::keepsWhatIsWrittenIntoIt() {
    const QByteArray file =
        writeJpeg(kxtest::photoLike(96, 400, 0), Layout::Grey, Progression::None, 90);
    kx::JpegCoefficientStore store;
    Decompression d(file, &store);
    jpeg_decompress_struct& info = d.info;
    const j_common_ptr common = d.common();
    jvirt_barray_ptr array = jpeg_read_coefficients(&info)[0];
    const JDIMENSION rows = info.comp_info[0].height_in_blocks;
    const JDIMENSION blocks = info.comp_info[0].width_in_blocks;
    for (JDIMENSION r = 0; r < rows; ++r) {
        JBLOCKROW row = info.mem->access_virt_barray(common, array, r, 1, TRUE)[0];
        for (JDIMENSION b = 0; b < blocks; ++b)
            for (int k = 0; k < DCTSIZE2; ++k)
                row[b][k] = testValue(r, b, k);
    }
    int wrong = 0;
    for (JDIMENSION r = rows; r-- > 0;) {
        JBLOCKROW row = info.mem->access_virt_barray(common, array, r, 1, FALSE)[0];
        for (JDIMENSION b = 0; b < blocks; ++b)
            for (int k = 0; k < DCTSIZE2; ++k)
                wrong += row[b][k] != testValue(r, b, k);
    }
    QCOMPARE(wrong, 0);
    QVERIFY(store.peakBytes() > 0);
}

void TestJpegProgressive::refusesCutFile_data() {
    QTest::addColumn<QByteArray>("file");
    const QByteArray whole =
        writeJpeg(kxtest::photoLike(320, 240, 12), Layout::Ycc420, Progression::Full, 90);
    const qsizetype lastScan = whole.lastIndexOf("\xFF\xDA");
    QVERIFY(lastScan > 0);
    QTest::newRow("a quarter") << whole.left(whole.size() / 4);
    QTest::newRow("half") << whole.left(whole.size() / 2);
    QTest::newRow("all but a tenth") << whole.left(whole.size() * 9 / 10);
    QTest::newRow("before the last scan") << whole.left(lastScan);
    QTest::newRow("without its end marker") << whole.left(whole.size() - 2);
}

void TestJpegProgressive::refusesCutFile() {
    QFETCH(QByteArray, file);
    QCOMPARE(failureOf([&] { kx::decodeJpeg(file); }), FailureCode::Other);
}

void TestJpegProgressive::storeStaysNearTheFileSize_data() {
    QTest::addColumn<QByteArray>("file");
    QTest::addColumn<double>("limit");
    // Noise at quality 100: nothing to leave out, the worst a file can ask of the store.
    QTest::newRow("noise, 4:4:4, quality 100")
        << writeJpeg(kxtest::noisePicture(256, 256), Layout::Ycc444, Progression::Full, 100) << 1.5;
    QTest::newRow("noise, 4:2:0, quality 100")
        << writeJpeg(kxtest::noisePicture(256, 256), Layout::Ycc420, Progression::Full, 100) << 1.5;
    QTest::newRow("photo-like, 4:4:4, quality 90")
        << writeJpeg(kxtest::photoLike(512, 384, 6), Layout::Ycc444, Progression::Full, 90) << 1.5;
}

// The store's peak beside the file's size (nearly all of it entropy-coded data).
void TestJpegProgressive::storeStaysNearTheFileSize() {
    QFETCH(QByteArray, file);
    QFETCH(double, limit);
    const Coefficients compact = readCoefficients(file, true);
    const double ratio = double(compact.stored) / double(file.size());
    qInfo("store %zu bytes, file %lld bytes: %.3f", compact.stored, qint64(file.size()), ratio);
    QVERIFY2(ratio > 0 && ratio <= limit, qPrintable(QString::number(ratio)));
}

// Decoded as the decoder decodes, one pass: the store's bytes fall as the rows are read and
// leave at most the window's last rows at the end, and the picture is libjpeg's own.
void TestJpegProgressive::givesBackRowsAsTheyAreRead() {
    const QByteArray file =
        writeJpeg(kxtest::photoLike(256, 512, 12), Layout::Ycc420, Progression::Full, 90);
    kx::JpegCoefficientStore store;
    store.releaseRowsAsRead();
    Decompression d(file, &store);
    jpeg_decompress_struct& info = d.info;
    info.out_color_space = JCS_EXT_BGR;
    jpeg_start_decompress(&info);
    const std::size_t whole = store.bytes();
    std::size_t halfway = 0, end = 0;
    QImage image(int(info.output_width), int(info.output_height), QImage::Format_BGR888);
    while (info.output_scanline < info.output_height) {
        if (info.output_scanline == info.output_height / 2)
            halfway = store.bytes();
        JSAMPROW line = image.scanLine(int(info.output_scanline));
        jpeg_read_scanlines(&info, &line, 1);
    }
    end = store.bytes();
    jpeg_finish_decompress(&info);
    QVERIFY(whole > 0);
    QVERIFY2(halfway < whole * 6 / 10,
             qPrintable(QStringLiteral("%1 of %2").arg(halfway).arg(whole)));
    QVERIFY2(end < whole / 10, qPrintable(QStringLiteral("%1 of %2").arg(end).arg(whole)));
    QCOMPARE(kxtest::firstDifference(image, libjpegDecode(file)), QString());
}

QTEST_MAIN(TestJpegProgressive)
#include "tst_jpegprogressive.moc"
