/*
 * Checks Copy and Paste against a scripted window, which records every question, dialog, message
 * and pointer change as a text event. A test opens or edits a picture in a fresh rig, puts
 * something on the clipboard, clears the records, runs the command and compares the events, the
 * document and the snapshot files with what is expected. Where a paste is refused or cancelled, a
 * state taken beforehand must match the one afterwards. The clipboard belongs to the whole process
 * and outlives a rig, so content left by one test is still there when the next begins.
 */
#include <sys/mman.h>

#include <algorithm>

#include <QBuffer>
#include <QClipboard>
#include <QGuiApplication>
#include <QImageWriter>
#include <QMimeData>
#include <QTest>

#include "CommandRig.h"
#include "Tmpfs.h"
#include "commands/Clipboard.h"
#include "formats/PictureLoader.h"

using namespace kx;
using kxtest::CommandRig;
using kxtest::DocumentState;

namespace {

// Fetched at each call and not kept in a constant: the clipboard needs the QGuiApplication, which
// does not exist yet when the constants of this namespace are built.
QClipboard* clipboard() {
    return QGuiApplication::clipboard();
}

// Asks whether to save the changes to a.png. The text is compared whole, so the picture opened
// before the prompt must have exactly this name.
const QString kAsk = QStringLiteral("a.png は変更されています。保存しますか？");
const QString kHourglass = QStringLiteral("pointer:hourglass");
const QString kDefault = QStringLiteral("pointer:default");

// A picture whose size lies beyond the surface's limit, over address space that is never
// touched: nothing may read its pixels before the size is refused.
class HugeImage {
public:
    // The first factor is widened before multiplying: 30000 x 4 x 24000 is 2 880 000 000, more
    // than an int holds.
    HugeImage(int width, int height) : bytes_(std::size_t(width) * 4 * std::size_t(height)) {
        memory_ =
            ::mmap(nullptr, bytes_, PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
        // mmap reports failure with MAP_FAILED, not with null. The image then stays null, which
        // the caller takes as its cue to skip.
        if (memory_ != MAP_FAILED)
            image_ = QImage(static_cast<const uchar*>(memory_), width, height, qsizetype(width) * 4,
                            QImage::Format_RGB32);
    }
    ~HugeImage() {
        // A QImage built over foreign memory does not own it, so the image is let go before its
        // pages are unmapped. Copies of the image share those pages and must be gone by then too.
        image_ = QImage();
        if (memory_ != MAP_FAILED)
            ::munmap(memory_, bytes_);
    }
    const QImage& image() const { return image_; }

private:
    std::size_t bytes_;
    void* memory_ = MAP_FAILED;
    QImage image_;
};

} // namespace

class ClipboardTest : public QObject {
    Q_OBJECT

private slots:
    // Qt Test runs this once, before the first test function, so the limit is in place for every
    // paste here.
    void initTestCase() { setPictureAllocationLimit(); }
    void pasteAfterThePrompt_data();
    void pasteAfterThePrompt();
    void pasteOfTextOnlyDoesNothing();
    void copyWithoutPictureKeepsTheClipboard();
    void copyThenPasteGivesTheSamePicture();
    void pasteRefusedWhenTheWorkingCopyCannotBeWritten();
    void pasteOfAPictureTooLarge();
    void pasteOfEncodedBytes_data();
    void pasteOfEncodedBytes();
};

void ClipboardTest::pasteAfterThePrompt_data() {
    QTest::addColumn<bool>("loaded");   // a picture a.png is open before the paste
    QTest::addColumn<bool>("modified"); // and it has an unsaved edit
    QTest::addColumn<int>("answer");
    QTest::addColumn<QString>("saveAs"); // "" none scripted, "<cancel>" a cancelled dialog
    QTest::addColumn<QStringList>("events");
    QTest::addColumn<bool>("pasted");
    const QString ask = QStringLiteral("ask:") + kAsk;
    const QString save = QStringLiteral("save");
    const QString show = QStringLiteral("show");
    // A paste that goes through shows the picture between the two pointer changes. Rows with a
    // prompt put its events in front, so question and save dialog must be over before the
    // hourglass appears.
    const QStringList pasting{kHourglass, show, kDefault};
    QTest::newRow("no picture loaded") << false << false << 0 << QString() << pasting << true;
    QTest::newRow("edits saved: no prompt") << true << false << 0 << QString() << pasting << true;
    QTest::newRow("unsaved, cancel") << true << true << int(SaveChangesAnswer::Cancel) << QString()
                                     << QStringList({ask}) << false;
    QTest::newRow("unsaved, no") << true << true << int(SaveChangesAnswer::No) << QString()
                                 << QStringList({ask}) + pasting << true;
    QTest::newRow("unsaved, yes and saved")
        << true << true << int(SaveChangesAnswer::Yes) << QStringLiteral("kept.bmp")
        << QStringList({ask, save}) + pasting << true;
    // Yes followed by a cancelled dialog counts as a cancel of the paste: no hourglass, no show,
    // only the pointer set back to default.
    QTest::newRow("unsaved, yes and dialog cancelled")
        << true << true << int(SaveChangesAnswer::Yes) << QStringLiteral("<cancel>")
        << QStringList({ask, save, kDefault}) << false;
}

void ClipboardTest::pasteAfterThePrompt() {
    QFETCH(bool, loaded);
    QFETCH(bool, modified);
    QFETCH(int, answer);
    QFETCH(QString, saveAs);
    QFETCH(QStringList, events);
    QFETCH(bool, pasted);
    CommandRig rig;
    if (loaded) {
        rig.open(rig.writePicture(QStringLiteral("a.png"), kxtest::patternImage(5, 4)));
        rig.edit(0x10);
        rig.edit(0x20);
        // The two edits leave the document modified with steps to undo. Overriding the flag gives
        // the row without a prompt the same history, so a paste has old levels and snapshots to
        // discard there too.
        rig.doc.isModified = modified;
    }
    const DocumentState before(rig);
    const QImage picture = kxtest::patternImage(9, 7, 3);
    clipboard()->setImage(picture);

    // An answer is scripted only where a prompt is due, so none is left over in the rows that
    // expect no question.
    if (modified)
        rig.ui.answers.push_back(SaveChangesAnswer(answer));
    // An empty path stands for a cancelled dialog, whereas an empty saveAs column means that no
    // dialog is expected.
    if (!saveAs.isEmpty())
        rig.ui.savePaths.push_back(saveAs == QStringLiteral("<cancel>") ? QString()
                                                                        : rig.file(saveAs));
    rig.ui.clearRecords();
    Paste(rig.ws);

    QCOMPARE(rig.ui.events, events);
    QVERIFY(rig.ui.unexpectedQuestions.isEmpty());
    if (pasted) {
        QCOMPARE(rig.doc.docName, QStringLiteral("Clipboard"));
        QCOMPARE(rig.doc.undoLevel, 0);
        QCOMPARE(rig.doc.redoLevel, 0);
        QVERIFY(!rig.doc.isModified);
        // Only the pasted picture's own snapshot may remain; those of the two edits before it must
        // be gone.
        QCOMPARE(rig.snapshotNumbers(), QList<int>({0}));
        QCOMPARE(kxtest::firstDifference(rig.surface.image(), picture), QString());
        QCOMPARE(kxtest::firstDifference(CommandRig::pictureInFile(rig.history.SnapshotPath(0)),
                                         picture),
                 QString());
        QCOMPARE(rig.doc.imageWidth, 9);
        // Undo and redo have nothing to walk; Save asks for a name.
        QVERIFY(!rig.history.Undo());
        QVERIFY(!rig.history.Redo());
        QCOMPARE(rig.doc.undoLevel, 0);
        // The dialog is cancelled at once: it is enough that Save opens it, since "Clipboard" is a
        // title and not a file to write back to.
        rig.ui.savePaths.push_back(QString());
        rig.ui.clearRecords();
        Save(rig.ws);
        QCOMPARE(rig.ui.events, QStringList({QStringLiteral("save")}));
    } else {
        QCOMPARE(kxtest::stateDifference(DocumentState(rig), before), QString());
    }
    // 0x20 is the value of the second edit, so the file holds the picture as it was before the
    // paste replaced it.
    if (saveAs == QStringLiteral("kept.bmp"))
        QCOMPARE(CommandRig::pictureInFile(rig.file(saveAs)).pixel(0, 0), qRgb(0x20, 0x20, 0x20));
}

void ClipboardTest::pasteOfTextOnlyDoesNothing() {
    CommandRig rig;
    rig.open(rig.writePicture(QStringLiteral("a.png"), kxtest::patternImage(5, 4)));
    // The unsaved edit would call for a prompt. That no event follows shows that a clipboard
    // without a picture ends Paste before it asks.
    rig.edit(0x10);
    const DocumentState before(rig);
    clipboard()->setText(QStringLiteral("only text"));
    rig.ui.clearRecords();
    Paste(rig.ws);
    QCOMPARE(rig.ui.events, QStringList());
    QCOMPARE(kxtest::stateDifference(DocumentState(rig), before), QString());
    // The same again with nothing at all on the clipboard. The records are not cleared in between,
    // so the empty list covers both pastes.
    clipboard()->clear();
    Paste(rig.ws);
    QCOMPARE(rig.ui.events, QStringList());
}

void ClipboardTest::copyWithoutPictureKeepsTheClipboard() {
    CommandRig rig;
    clipboard()->setText(QStringLiteral("kept"));
    Copy(rig.ws);
    QCOMPARE(clipboard()->text(), QStringLiteral("kept"));
    QVERIFY(!clipboard()->mimeData()->hasImage());
    QCOMPARE(rig.ui.events, QStringList());
}

void ClipboardTest::copyThenPasteGivesTheSamePicture() {
    CommandRig rig;
    rig.open(rig.writePicture(QStringLiteral("a.png"), kxtest::patternImage(13, 6)));
    // An edit that is committed but not saved: Copy takes the surface as it is now.
    for (int i = 0; i < rig.doc.pixelBytes; i += 7)
        rig.doc.pixels[std::size_t(i)] = 0xFF;
    QVERIFY(!rig.history.CommitEdit());
    // A deep copy, because the paste below replaces the surface's picture and the comparison after
    // it still needs the old one.
    const QImage shown = rig.surface.image().copy();
    rig.ui.clearRecords();
    Copy(rig.ws);
    QCOMPARE(rig.ui.events, QStringList());
    // Copying is not saving: the document stays modified, which is why the paste below needs an
    // answer to its prompt.
    QVERIFY(rig.doc.isModified);
    QCOMPARE(rig.doc.undoLevel, 1);
    QCOMPARE(kxtest::firstDifference(clipboard()->image(), shown), QString());

    rig.ui.answers.push_back(SaveChangesAnswer::No);
    Paste(rig.ws);
    QCOMPARE(rig.doc.docName, QStringLiteral("Clipboard"));
    QCOMPARE(rig.doc.undoLevel, 0);
    QVERIFY(!rig.doc.isModified);
    QCOMPARE(kxtest::firstDifference(rig.surface.image(), shown), QString());
}

void ClipboardTest::pasteRefusedWhenTheWorkingCopyCannotBeWritten() {
    kxtest::Tmpfs disk(96);
    if (!disk.available())
        QSKIP(qPrintable(disk.reason()));
    // Only the snapshots go to the small disk; a.png and the user folder stay in the rig's
    // temporary folder. The rig is declared after the disk and so is destroyed before it.
    CommandRig rig(disk.path());
    rig.open(rig.writePicture(QStringLiteral("a.png"), kxtest::patternImage(6, 6)));
    const DocumentState before(rig);
    // 200 x 200 pixels need 120 000 bytes: more than the 96 KB disk holds.
    clipboard()->setImage(kxtest::patternImage(200, 200));
    rig.ui.clearRecords();
    Paste(rig.ws);
    QCOMPARE(rig.ui.messages.size(), 1);
    QVERIFY2(rig.ui.messages.first().startsWith(QStringLiteral("作業用ファイルを書き込めないため")),
             qPrintable(rig.ui.messages.first()));
    // Without a show event the refused picture never reached the window. The state comparison
    // below also covers the surface, the pixels and the set of snapshot files.
    QVERIFY(!rig.ui.events.contains(QStringLiteral("show")));
    QCOMPARE(rig.ui.pointers.back(), MousePointer::Default);
    QCOMPARE(kxtest::stateDifference(DocumentState(rig), before), QString());
}

void ClipboardTest::pasteOfAPictureTooLarge() {
    CommandRig rig;
    rig.open(rig.writePicture(QStringLiteral("a.png"), kxtest::patternImage(6, 6)));
    const DocumentState before(rig);
    // 3 x 30000 x 24000 bytes of pixels are beyond 2^31 - 1.
    const HugeImage huge(30000, 24000);
    if (huge.image().isNull())
        QSKIP("no address space for the picture");
    clipboard()->setImage(huge.image());
    rig.ui.clearRecords();
    Paste(rig.ws);
    // The clipboard's image shares the mapping that `huge` unmaps on return. It is cleared ahead
    // of the comparisons because a failing QCOMPARE leaves the function at once.
    clipboard()->clear();
    QCOMPARE(
        rig.ui.events,
        QStringList({kHourglass, QStringLiteral("message:ファイルが大きすぎます。"), kDefault}));
    QCOMPARE(kxtest::stateDifference(DocumentState(rig), before), QString());
}

namespace {

QByteArray encoded(const QImage& image, const char* format) {
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, format);
    writer.setCompression(1); // TIFF: LZW, so that a large picture stays small here
    if (!writer.write(image))
        qFatal("cannot encode %s", format);
    return bytes;
}

// A large picture in a few bands, which every encoder packs tightly.
QImage bandedPicture(int width, int height) {
    QImage image(width, height, QImage::Format_RGB32);
    // The upper half is one colour and the lower half another: for 6000 rows the change comes at
    // row 3000. Format_RGB32 holds one QRgb per pixel, so a row can be filled as an array of them.
    for (int y = 0; y < height; ++y)
        std::fill_n(reinterpret_cast<QRgb*>(image.scanLine(y)), width,
                    y < height / 2 ? qRgb(200, 10, 30) : qRgb(20, 90, 240));
    return image;
}

} // namespace

// Encoded bytes, as another program offers them: decoded by the program's own loader, which
// tells a picture too large for the surface from bytes that are no picture at all.
void ClipboardTest::pasteOfEncodedBytes_data() {
    QTest::addColumn<QString>("format");
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QSize>("pasted"); // empty: nothing pasted
    QTest::addColumn<QString>("message");
    // 6000 x 6000 pixels take 144 MB at the 4 bytes a pixel Qt's readers decode to: beyond their
    // default limit of 128 MB, well within the surface's.
    const QImage big = bandedPicture(6000, 6000);
    QTest::newRow("png beyond Qt's default limit")
        << QStringLiteral("image/png") << encoded(big, "png") << QSize(6000, 6000) << QString();
    QTest::newRow("tiff beyond Qt's default limit")
        << QStringLiteral("image/tiff") << encoded(big, "tiff") << QSize(6000, 6000) << QString();
    QTest::newRow("small bmp") << QStringLiteral("image/bmp")
                               << encoded(kxtest::patternImage(7, 3), "bmp") << QSize(7, 3)
                               << QString();
    // 27000 x 27000 pixels need 2.2 GB of pixel bytes, beyond 2^31 - 1.
    QTest::newRow("png too large") << QStringLiteral("image/png") << kxtest::pngHeader(27000, 27000)
                                   << QSize() << QStringLiteral("ファイルが大きすぎます。");
    // Bytes that do not decode are passed over without a message, unlike the row above, whose size
    // is refused aloud.
    QTest::newRow("no picture") << QStringLiteral("image/png") << QByteArray("not a picture")
                                << QSize() << QString();
}

void ClipboardTest::pasteOfEncodedBytes() {
    QFETCH(QString, format);
    QFETCH(QByteArray, bytes);
    QFETCH(QSize, pasted);
    QFETCH(QString, message);
    CommandRig rig;
    // Opened but not edited, so no prompt comes between the paste and the decoding.
    rig.open(rig.writePicture(QStringLiteral("a.png"), kxtest::patternImage(6, 6)));
    const DocumentState before(rig);
    auto* mime = new QMimeData;
    mime->setData(format, bytes);
    // The clipboard takes ownership of the QMimeData, so it is not deleted here.
    clipboard()->setMimeData(mime);
    rig.ui.clearRecords();
    Paste(rig.ws);
    clipboard()->clear();

    QCOMPARE(rig.ui.messages, message.isEmpty() ? QStringList() : QStringList({message}));
    QCOMPARE(rig.ui.pointers.back(), MousePointer::Default);
    // A default QSize is -1 x -1 and counts as empty, which marks the rows where the document must
    // be unchanged.
    if (pasted.isEmpty()) {
        QCOMPARE(kxtest::stateDifference(DocumentState(rig), before), QString());
        return;
    }
    QCOMPARE(rig.doc.docName, QStringLiteral("Clipboard"));
    QCOMPARE(QSize(rig.doc.imageWidth, rig.doc.imageHeight), pasted);
    // Only name and size are checked for encoded bytes; the pixels of a paste are compared in the
    // tests that put a QImage on the clipboard.
    QCOMPARE(rig.surface.image().size(), pasted);
}

QTEST_MAIN(ClipboardTest)
#include "tst_clipboard.moc"
