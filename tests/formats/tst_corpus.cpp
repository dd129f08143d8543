// The shared corpus of metafiles from many programs through LoadPicture, each compared with
// LibreOffice's drawing of it (tests/data/metafile-refs, made by scripts/make-metafile-refs.sh),
// and the corrupted files of the corpus, which give the format message or a drawing.
#include <QDir>
#include <QTest>

#include "CorpusCompare.h"
#include "LoaderSupport.h"
#include "formats/PictureLoader.h"

namespace {

const QString kCorpus = QStringLiteral(KX_CORPUS);
const QString kRefs = QStringLiteral(KX_TEST_DATA "/metafile-refs/");

} // namespace

class TestCorpus : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void drawsLikeLibreOffice_data();
    void drawsLikeLibreOffice();
    void corruptFilesGiveTheFormatMessageOrADrawing_data();
    void corruptFilesGiveTheFormatMessageOrADrawing();
};

void TestCorpus::initTestCase() {
    if (!QDir(kCorpus).exists())
        QSKIP("the shared metafile corpus is not on this machine");
}

void TestCorpus::drawsLikeLibreOffice_data() {
    QTest::addColumn<QString>("file");
    QTest::addColumn<QString>("reference");
    QTest::addColumn<double>("limit");
    // Each limit: the share of pixels measured far off, a third more and a point of slack.
    // Most of what remains is text, which LibreOffice sets with other fonts and spacing. Left
    // out: libuemf/test_libuemf_p_ref (EMF+ records only, whose GDI part draws nothing).
    auto row = [](const char* folder, const char* name, double limit) {
        QTest::newRow(qPrintable(QStringLiteral("%1/%2").arg(folder, name)))
            << QStringLiteral("%1/%2/%3.emf").arg(kCorpus, folder, name)
            << QStringLiteral("%1%2/%3.png").arg(kRefs, folder, name) << limit;
    };
    row("emf", "test-001", 0.03);
    row("emf", "test-003", 0.03);
    row("emf", "test-005", 0.02);
    row("emf", "test-007", 0.12);
    row("emf", "test-009", 0.02);
    row("emf", "test-011", 0.04);
    row("emf", "test-013", 0.02);
    row("emf", "test-015", 0.02);
    row("emf", "test-017", 0.03);
    row("emf", "test-019", 0.04);
    row("emf", "test-021", 0.03);
    row("emf", "test-023", 0.04);
    row("emf", "test-025", 0.06);
    row("emf", "test-027", 0.02);
    row("emf", "test-029", 0.07);
    row("emf", "test-033", 0.04);
    row("emf", "test-035", 0.04);
    row("emf", "test-037", 0.03);
    // two lines of EMR_SMALLTEXTOUT text that LibreOffice leaves out
    row("emf", "test-039", 0.11);
    row("emf", "test-041", 0.01);
    row("emf", "test-043", 0.01);
    row("emf", "test-045", 0.01);
    row("emf", "test-047", 0.01);
    row("emf", "test-049", 0.01);
    row("emf", "test-051", 0.03);
    row("emf", "test-055", 0.06);
    row("emf", "test-057", 0.02);
    row("emf", "test-059", 0.06);
    row("emf", "test-061", 0.02);
    row("emf", "test-063", 0.07);
    row("emf", "test-065", 0.12);
    row("emf", "test-067", 0.04);
    row("emf", "test-071", 0.03);
    row("emf", "test-073", 0.02);
    row("emf", "test-075", 0.03);
    row("emf", "test-077", 0.04);
    row("emf", "test-079", 0.03);
    row("emf", "test-081", 0.07);
    row("emf", "test-083", 0.04);
    row("emf", "test-085", 0.02);
    row("emf", "test-087", 0.03);
    row("emf", "test-091", 0.07);
    row("emf", "test-093", 0.04);
    row("emf", "test-095", 0.02);
    row("emf", "test-097", 0.02);
    row("emf", "test-099", 0.03);
    row("emf", "test-101", 0.03);
    row("emf", "test-103", 0.02);
    row("emf", "test-109", 0.01);
    row("emf", "test-111", 0.02);
    row("emf", "test-113", 0.03);
    row("emf", "test-117", 0.02);
    row("emf", "test-119", 0.05);
    row("emf", "test-121", 0.04);
    row("emf", "test-123", 0.14);
    row("emf", "test-125", 0.01);
    row("emf", "test-127", 0.03);
    row("emf", "test-129", 0.08);
    row("emf", "test-131", 0.04);
    row("emf", "test-133", 0.12);
    row("emf", "test-135", 0.05);
    row("emf", "test-137", 0.04);
    row("emf", "test-139", 0.04);
    row("emf", "test-141", 0.03);
    row("emf", "test-143", 0.03);
    row("emf", "test-145", 0.03);
    row("emf", "test-147", 0.02);
    row("emf", "test-149", 0.02);
    row("emf", "test-153", 0.06);
    row("emf", "test-157", 0.02);
    row("emf", "test-159", 0.02);
    row("emf", "test-163", 0.04);
    row("emf", "test-165", 0.01);
    row("emf", "test-167", 0.01);
    row("emf", "test-169", 0.01);
    row("emf", "test-171", 0.01);
    row("emf", "test-173", 0.04);
    row("emf", "test-175", 0.07);
    row("emf", "test-177", 0.01);
    // clip art that LibreOffice draws from its EMF+ copy (an embedded EMF), smoothed, and the
    // GDI copy here
    row("emf", "test-179", 0.19);
    // Hebrew written as glyph indices of Arial, shown as the characters of those codes
    row("emf", "test-183", 0.06);
    // nothing but glyph-indexed Hebrew in "David", as test-183; controls among the codes show
    // boxes
    row("emf", "test-185", 0.11);
    // The emf-ea files: one line of ten-pixel text at the top of the frame, the trimmed strip
    // ten pixels high, where a glyph a fraction of a pixel off is a share far off.
    row("emf-ea", "EA-test-file-001", 0.05);
    row("emf-ea", "EA-test-file-003", 0.04);
    row("emf-ea", "EA-test-file-005", 0.18);
    row("emf-ea", "EA-test-file-007", 0.13);
    row("emf-ea", "EA-test-file-009", 0.01);
    row("emf-ea", "EA-test-file-011", 0.01);
    row("emf-ea", "EA-test-file-013", 0.01);
    row("emf-ea", "EA-test-file-015", 0.01);
    row("emf-ea", "EA-test-file-031", 0.01);
    row("emf-ea", "EA-test-file-101", 0.07);
    // the same two lines of EMR_SMALLTEXTOUT text as emf/test-039
    row("libuemf", "test_libuemf_ref", 0.17);
    row("libuemf", "test_mm_anisotropic_ref", 0.01);
    row("libuemf", "test_mm_hienglish_ref", 0.01);
    row("libuemf", "test_mm_himetric_ref", 0.01);
    row("libuemf", "test_mm_isotropic_ref", 0.01);
    row("libuemf", "test_mm_loenglish_ref", 0.01);
    row("libuemf", "test_mm_lometric_ref", 0.01);
    row("libuemf", "test_mm_text_ref", 0.01);
    row("libuemf", "test_mm_twips_ref", 0.01);
}

void TestCorpus::drawsLikeLibreOffice() {
    QFETCH(QString, file);
    QFETCH(QString, reference);
    QFETCH(double, limit);
    const QImage expected(reference);
    QVERIFY2(!expected.isNull(), qPrintable(reference));
    LOAD_OR_FAIL(actual, kx::LoadPicture(file));
    const double far = corpustest::farShare(actual, expected);
    QVERIFY2(far <= limit, qPrintable(QStringLiteral("%1 of the pixels far off").arg(far)));
}

void TestCorpus::corruptFilesGiveTheFormatMessageOrADrawing_data() {
    QTest::addColumn<QString>("file");
    const QDir folder(kCorpus + "/emf-corrupted");
    for (const QString& name : folder.entryList({"*.emf"}, QDir::Files, QDir::Name))
        QTest::newRow(qPrintable(name)) << folder.filePath(name);
}

void TestCorpus::corruptFilesGiveTheFormatMessageOrADrawing() {
    QFETCH(QString, file);
    try {
        const QImage image = kx::LoadPicture(file);
        QVERIFY(!image.isNull());
        QVERIFY(image.width() > 0 && image.height() > 0);
    } catch (const Failure& failure) {
        QCOMPARE(failure.code(), FailureCode::Other);
        QVERIFY(!failure.message().isEmpty());
    }
}

QTEST_MAIN(TestCorpus)
#include "tst_corpus.moc"
