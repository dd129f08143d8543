#include <QFile>
#include <QTest>

#include <sys/stat.h>

#include "CommandRig.h"
#include "Tmpfs.h"
#include "commands/FileCommands.h"
#include "commands/HistoryCommands.h"
#include "files/Failure.h"

using namespace kx;
using kxtest::CommandRig;
using kxtest::contents;
using kxtest::DocumentState;

namespace {

void writeBytes(const QString& path, const QByteArray& bytes) {
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly) || f.write(bytes) != bytes.size())
        qFatal("cannot write %s", qPrintable(path));
}

// Only the working files of the save path: what is left beside the target after a save.
QStringList entries(const QString& folder) {
    return QDir(folder).entryList(QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot, QDir::Name);
}

const QString kAsk = QStringLiteral(" は変更されています。保存しますか？");

} // namespace

class FileCommandsTest : public QObject {
    Q_OBJECT

private slots:
    void openShowsThePictureAndStartsAHistory_data();
    void openShowsThePictureAndStartsAHistory();
    void openShowsTransparencyInTheSurfaceBackground();
    void openOfTheSameSizeTakesTheSpareBuffer_data();
    void openOfTheSameSizeTakesTheSpareBuffer();
    void compositedPictureStaysWhereItWasMade();
    void decodeFailingHalfWayKeepsTheSpareAndTheDocument();
    void openOfABadFileChangesNothing_data();
    void openOfABadFileChangesNothing();
    void openRefusedWhenTheWorkingCopyCannotBeWritten_data();
    void openRefusedWhenTheWorkingCopyCannotBeWritten();
    void failedStartOfTheNewHistoryLeavesTheOldDocument();
    void openAsksFirstWhenThereAreUnsavedChanges_data();
    void openAsksFirstWhenThereAreUnsavedChanges();
    void promptAfterUndoneEditsStillAsks();
    void saveWritesTheBmpToTheRightFile();
    void saveAfterPasteAsksEveryTime();
    void savesBeforeAnyPictureDoNothing();
    void cancelledSaveAsIsSilent();
    void failedSaveSaysSoAndKeepsTheOldFile_data();
    void failedSaveSaysSoAndKeepsTheOldFile();
    void saveFollowsALinkTheUserMade();
    void fileDialogKeepsTheLastConfirmedPath();
    void undoAndRedoCommands();
};

void FileCommandsTest::openShowsThePictureAndStartsAHistory_data() {
    QTest::addColumn<QString>("name");
    QTest::addColumn<QByteArray>("format");
    QTest::newRow("png") << QStringLiteral("a.png") << QByteArray("PNG");
    QTest::newRow("bmp named jpg") << QStringLiteral("wrong.jpg") << QByteArray("BMP");
    QTest::newRow("japanese folder and name")
        << QStringLiteral("フォルダ/写真.bmp") << QByteArray("BMP");
}

void FileCommandsTest::openShowsThePictureAndStartsAHistory() {
    QFETCH(QString, name);
    QFETCH(QByteArray, format);
    CommandRig rig;
    // An earlier picture with an edit, so that the new history visibly replaces the old one.
    rig.open(rig.writePicture(QStringLiteral("old.png"), kxtest::patternImage(4, 3, 9)));
    rig.edit(0x40);
    rig.doc.isModified = false; // as after a save: no prompt
    QCOMPARE(rig.snapshotNumbers(), QList<int>({0, 1}));

    const QImage picture = kxtest::patternImage(7, 5);
    const QString path = rig.writePicture(name, picture, format.constData());
    // At the moment the window lays out the new picture, it is on the surface already.
    QString onShow;
    rig.ui.onShowDocument = [&] {
        onShow = kxtest::firstDifference(rig.surface.image(), picture);
    };
    rig.ui.clearRecords();
    rig.open(path);

    QCOMPARE(rig.ui.messages, QStringList());
    QCOMPARE(rig.ui.events, QStringList({QStringLiteral("open"), QStringLiteral("show")}));
    QCOMPARE(onShow, QString());
    QCOMPARE(rig.doc.docName, QFileInfo(path).fileName());
    QCOMPARE(rig.cdlFile.FileName(), path);
    QCOMPARE(rig.doc.undoLevel, 0);
    QCOMPARE(rig.doc.redoLevel, 0);
    QVERIFY(!rig.doc.isModified);
    QCOMPARE(rig.snapshotNumbers(), QList<int>({0}));
    QCOMPARE(kxtest::firstDifference(rig.surface.image(), picture), QString());
    // The document holds the picture as snapshot 0 has it.
    QCOMPARE(rig.doc.imageWidth, 7);
    QCOMPARE(rig.doc.imageHeight, 5);
    QCOMPARE(
        kxtest::firstDifference(CommandRig::pictureInFile(rig.history.SnapshotPath(0)), picture),
        QString());
    QCOMPARE(QByteArray(reinterpret_cast<const char*>(rig.doc.pixels.data()), rig.doc.pixelBytes),
             contents(rig.history.SnapshotPath(0)).mid(54));
    QVERIFY(rig.ui.unexpectedQuestions.isEmpty());
}

void FileCommandsTest::openShowsTransparencyInTheSurfaceBackground() {
    CommandRig rig;
    const QColor background(10, 200, 30);
    rig.surface.setBackground(background);
    QImage picture(3, 2, QImage::Format_ARGB32);
    picture.fill(Qt::transparent);
    picture.setPixel(0, 0, qRgb(200, 0, 0));
    rig.open(rig.writePicture(QStringLiteral("holes.png"), picture));
    QCOMPARE(rig.ui.messages, QStringList());
    QCOMPARE(QColor(rig.surface.image().pixel(0, 0)), QColor(200, 0, 0));
    QCOMPARE(QColor(rig.surface.image().pixel(2, 1)), background);
}

// The new picture, of the old one's size, is made in the spare buffer that the edit left (by our
// decoders straight, by Qt's reader through a copy), and the Document holds it as snapshot 0 does.
void FileCommandsTest::openOfTheSameSizeTakesTheSpareBuffer_data() {
    QTest::addColumn<QString>("name");
    QTest::addColumn<QByteArray>("format");
    QTest::newRow("png, odd width") << QStringLiteral("b.png") << QByteArray("PNG");
    QTest::newRow("bmp") << QStringLiteral("b.bmp") << QByteArray("BMP");
    QTest::newRow("ppm, read by Qt") << QStringLiteral("b.ppm") << QByteArray("PPM");
}

// As in the window: snapshots written behind the screen, a spare buffer made meanwhile; a
// width x height picture opened and edited, its spare buffer then the size of its pixels. Null
// when the rig did not get there.
static const std::uint8_t* spareAfterAnEdit(CommandRig& rig, int width, int height) {
    rig.history.writeBehind({});
    rig.open(rig.writePicture(QStringLiteral("old.png"), kxtest::patternImage(width, height, 9)));
    if (rig.history.settle() || rig.history.beginEdit())
        return nullptr;
    rig.edit(0x40);
    rig.doc.isModified = false;
    return rig.doc.spare.size() == rig.doc.pixels.size() ? rig.doc.spare.data() : nullptr;
}

void FileCommandsTest::openOfTheSameSizeTakesTheSpareBuffer() {
    QFETCH(QString, name);
    QFETCH(QByteArray, format);
    CommandRig rig;
    const std::uint8_t* spare = spareAfterAnEdit(rig, 7, 5);
    QVERIFY(spare != nullptr);

    const QImage picture = kxtest::patternImage(7, 5);
    rig.open(rig.writePicture(name, picture, format.constData()));
    QCOMPARE(rig.ui.messages, QStringList());
    QVERIFY(!rig.history.settle());
    QCOMPARE(rig.doc.pixels.data(), spare);
    QCOMPARE(kxtest::firstDifference(rig.surface.image(), picture), QString());
    QCOMPARE(QByteArray(reinterpret_cast<const char*>(rig.doc.pixels.data()), rig.doc.pixelBytes),
             contents(rig.history.SnapshotPath(0)).mid(54));
}

// A picture with alpha that its decoder composites in wider memory (4 bytes a pixel, down to 3 in
// place) is kept where it was made: here the lent spare buffer, which has just that size.
void FileCommandsTest::compositedPictureStaysWhereItWasMade() {
    CommandRig rig;
    // 2 x 5: rows of 8 bytes, 40 in all, the 4 bytes a pixel of a 5 x 2 picture.
    const std::uint8_t* spare = spareAfterAnEdit(rig, 2, 5);
    QVERIFY(spare != nullptr);
    QCOMPARE(rig.doc.spare.size(), std::size_t(40));

    const QColor background(10, 200, 30);
    rig.surface.setBackground(background);
    QImage picture(5, 2, QImage::Format_ARGB32);
    picture.fill(qRgba(0, 0, 255, 255));
    picture.setPixel(0, 0, qRgb(200, 0, 0));
    picture.setPixel(4, 1, qRgba(0, 0, 0, 0));
    const QString path = rig.file(QStringLiteral("alpha.webp"));
    QVERIFY(picture.save(path, "webp", 101));
    rig.open(path);
    QCOMPARE(rig.ui.messages, QStringList());
    QVERIFY(!rig.history.settle());
    QCOMPARE(rig.doc.pixels.data(), spare);
    QCOMPARE(rig.doc.pixels.size(), std::size_t(rig.doc.pixelBytes));
    QCOMPARE(QColor(rig.surface.image().pixel(0, 0)), QColor(200, 0, 0));
    QCOMPARE(QColor(rig.surface.image().pixel(1, 0)), QColor(0, 0, 255));
    QCOMPARE(QColor(rig.surface.image().pixel(4, 1)), background);
    QCOMPARE(QByteArray(reinterpret_cast<const char*>(rig.doc.pixels.data()), rig.doc.pixelBytes),
             contents(rig.history.SnapshotPath(0)).mid(54));
}

// A decode that fails after writing rows in the lent spare buffer, which held the step Undo
// left: the document is as it was, the buffer back as its spare, and Redo reads that step rather
// than take the broken rows for it.
void FileCommandsTest::decodeFailingHalfWayKeepsTheSpareAndTheDocument() {
    CommandRig rig;
    rig.history.writeBehind({});
    const QString good =
        rig.writePicture(QStringLiteral("good.png"), kxtest::patternImage(301, 200));
    rig.open(good);
    QVERIFY(!rig.history.settle());
    QVERIFY(!rig.history.beginEdit());
    rig.edit(0x11);
    Undo(rig.ws);
    QVERIFY(!rig.history.settle());
    const DocumentState before(rig);
    const std::uint8_t* spare = rig.doc.spare.data();
    QCOMPARE(rig.doc.spare.size(), rig.doc.pixels.size());

    const QString cut = rig.file(QStringLiteral("cut.png"));
    // Damaged late in its pixel data: the rows before are decoded when the decoder gives up.
    QByteArray bytes = contents(good);
    bytes[bytes.size() * 3 / 4] = char(bytes[bytes.size() * 3 / 4] ^ 0x5A);
    writeBytes(cut, bytes);
    rig.ui.answers.push_back(SaveChangesAnswer::No);
    rig.ui.clearRecords();
    rig.open(cut);
    QCOMPARE(rig.ui.messages, QStringList({QStringLiteral("png 形式のファイルではありません。")}));
    QCOMPARE(kxtest::stateDifference(DocumentState(rig), before), QString());
    QCOMPARE(rig.doc.spare.data(), spare);
    Redo(rig.ws);
    QVERIFY(!rig.history.settle());
    QCOMPARE(rig.doc.undoLevel, 1);
    QCOMPARE(QByteArray(reinterpret_cast<const char*>(rig.doc.pixels.data()), rig.doc.pixelBytes),
             contents(rig.history.SnapshotPath(1)).mid(54));
    QCOMPARE(int(rig.doc.pixels[0]), 0x11);
}

void FileCommandsTest::openOfABadFileChangesNothing_data() {
    QTest::addColumn<QString>("name");
    QTest::addColumn<QByteArray>("bytes"); // "<dir>" makes a folder, "<none>" no file at all
    QTest::addColumn<QString>("message");
    const QString notA = QStringLiteral(" 形式のファイルではありません。");
    QTest::newRow("text file") << QStringLiteral("readme.txt") << QByteArray("hello\n")
                               << QStringLiteral("txt") + notA;
    QTest::newRow("four-letter extension")
        << QStringLiteral("photo.jpeg") << QByteArray("not a jpeg") << QStringLiteral("peg") + notA;
    QTest::newRow("empty file") << QStringLiteral("empty.bmp") << QByteArray()
                                << QStringLiteral("bmp") + notA;
    QTest::newRow("truncated bmp")
        << QStringLiteral("cut.bmp") << QByteArray("BM\x36\x00\x00\x00\x00\x00", 8)
        << QStringLiteral("bmp") + notA;
    QTest::newRow("folder") << QStringLiteral("pictures.gif") << QByteArray("<dir>")
                            << QStringLiteral("gif") + notA;
    QTest::newRow("missing file") << QStringLiteral("gone.emf") << QByteArray("<none>")
                                  << QStringLiteral("emf") + notA;
    QTest::newRow("japanese name: characters, not bytes")
        << QStringLiteral("メモ.テキスト") << QByteArray("text") << QStringLiteral("キスト") + notA;
    // The first bytes of a PNG of 40000 x 40000 pixels: beyond the surface, so the size alone
    // decides, before any pixel is read.
    QTest::newRow("too large") << QStringLiteral("huge.png") << kxtest::pngHeader(40000, 40000)
                               << QStringLiteral("ファイルが大きすぎます。");
}

void FileCommandsTest::openOfABadFileChangesNothing() {
    QFETCH(QString, name);
    QFETCH(QByteArray, bytes);
    QFETCH(QString, message);
    CommandRig rig;
    rig.open(rig.writePicture(QStringLiteral("good.png"), kxtest::patternImage(5, 4)));
    rig.edit(0x11);
    const DocumentState before(rig);

    const QString path = rig.file(name);
    if (bytes == "<dir>")
        QDir().mkpath(path);
    else if (bytes != "<none>")
        writeBytes(path, bytes);
    rig.ui.answers.push_back(SaveChangesAnswer::No);
    rig.ui.clearRecords();
    rig.open(path);

    QCOMPARE(rig.ui.messages, QStringList({message}));
    QVERIFY(!rig.ui.events.contains(QStringLiteral("show")));
    QCOMPARE(kxtest::stateDifference(DocumentState(rig), before), QString());
    // The file that failed to open does not become Save's target: Save writes the picture back
    // where it came from and leaves the other file as it was.
    QCOMPARE(rig.cdlFile.FileName(), rig.file(QStringLiteral("good.png")));
    kx::Save(rig.ws);
    QVERIFY(rig.ui.messages.size() == 1);
    QVERIFY(kxtest::contents(rig.file(QStringLiteral("good.png"))).startsWith("BM"));
    if (bytes != "<dir>" && bytes != "<none>")
        QCOMPARE(kxtest::contents(path), bytes);
}

void FileCommandsTest::openRefusedWhenTheWorkingCopyCannotBeWritten_data() {
    QTest::addColumn<bool>("readOnly");
    QTest::addColumn<bool>("behind");
    QTest::newRow("full disk") << false << false;
    QTest::newRow("read-only folder") << true << false;
    QTest::newRow("full disk, written behind the screen") << false << true;
    QTest::newRow("read-only folder, written behind the screen") << true << true;
}

// Written behind the screen (as in the window) the new picture is shown at once, and the failed
// snapshot refuses the Open whole when it is settled: the old document back as if the Open
// had never happened, with the message.
void FileCommandsTest::openRefusedWhenTheWorkingCopyCannotBeWritten() {
    QFETCH(bool, readOnly);
    QFETCH(bool, behind);
    kxtest::Tmpfs disk(96);
    if (!disk.available())
        QSKIP(qPrintable(disk.reason()));
    CommandRig rig(disk.path());
    rig.keepRecord();
    const QString small = rig.writePicture(QStringLiteral("small.png"), kxtest::patternImage(6, 6));
    rig.open(small);
    QCOMPARE(rig.doc.docName, QStringLiteral("small.png"));
    rig.edit(0x33);
    if (behind)
        rig.history.writeBehind({});
    if (readOnly)
        QVERIFY(disk.makeReadOnly());
    const DocumentState before(rig);
    const QByteArray recordBefore = kxtest::contents(rig.folder->recordPath());

    // 200 x 200 pixels need 120 000 bytes: more than the 96 KB disk holds.
    const QString big = rig.writePicture(QStringLiteral("big.png"), kxtest::patternImage(200, 200));
    rig.ui.clearRecords();
    rig.ui.answers.push_back(SaveChangesAnswer::No);
    rig.open(big);
    if (behind) {
        QCOMPARE(rig.ui.messages, QStringList());
        QCOMPARE(rig.doc.docName, QStringLiteral("big.png"));
        QCOMPARE(rig.surface.width(), 200);
        QCOMPARE(rig.cdlFile.FileName(), big);
        QVERIFY(!settleHistory(rig.ws));
        QCOMPARE(rig.cdlFile.FileName(), small);
        QVERIFY(!rig.history.hasPendingWrite());
    }

    QCOMPARE(rig.ui.messages.size(), 1);
    const QString text = rig.ui.messages.first();
    QVERIFY2(text.startsWith(QStringLiteral(
                 "作業用ファイルを書き込めないため、画像を開くことができませんでした。")),
             qPrintable(text));
    QVERIFY2(text.contains(readOnly ? QStringLiteral("読み取り専用のファイルシステムです")
                                    : QStringLiteral("ディスクの空き領域が足りません")),
             qPrintable(text));
    QCOMPARE(rig.ui.events.contains(QStringLiteral("show")), behind);
    QCOMPARE(kxtest::stateDifference(DocumentState(rig), before), QString());
    // Nothing of the attempt is left in the folder, and the old work is still offered.
    QCOMPARE(entries(disk.path()).filter(QStringLiteral("kx")),
             QStringList({QStringLiteral("kx0.tmp"), QStringLiteral("kx1.tmp")}));
    if (!readOnly)
        QCOMPARE(kxtest::contents(rig.folder->recordPath()), recordBefore);
    if (readOnly)
        disk.makeWritable();
}

// Snapshot 0 of the new picture cannot take its name: the old picture stays the document in
// every respect, so Save writes the old picture back where it came from.
void FileCommandsTest::failedStartOfTheNewHistoryLeavesTheOldDocument() {
    CommandRig rig;
    const QImage aPicture = kxtest::patternImage(6, 5, 1);
    const QString a = rig.writePicture(QStringLiteral("a.bmp"), aPicture, "BMP");
    rig.open(a);
    QVERIFY(QFile::remove(rig.history.SnapshotPath(0)));
    QVERIFY(QDir().mkdir(rig.history.SnapshotPath(0)));
    const DocumentState before(rig);
    const QString b =
        rig.writePicture(QStringLiteral("b.bmp"), kxtest::patternImage(8, 3, 2), "BMP");
    rig.ui.clearRecords();
    rig.open(b);

    QCOMPARE(rig.ui.messages.size(), 1);
    QVERIFY2(rig.ui.messages.first().startsWith(QStringLiteral(
                 "作業用ファイルを書き込めないため、画像を開くことができませんでした。")),
             qPrintable(rig.ui.messages.first()));
    QVERIFY(!rig.ui.events.contains(QStringLiteral("show")));
    QCOMPARE(kxtest::stateDifference(DocumentState(rig), before), QString());
    QCOMPARE(rig.cdlFile.FileName(), a);
    QCOMPARE(entries(rig.folder->path()).filter(QStringLiteral("kx")), QStringList());
    rig.ui.clearRecords();
    Save(rig.ws);
    QCOMPARE(rig.ui.events, QStringList());
    QCOMPARE(kxtest::firstDifference(CommandRig::pictureInFile(a), aPicture), QString());
}

void FileCommandsTest::openAsksFirstWhenThereAreUnsavedChanges_data() {
    QTest::addColumn<int>("answer");
    QTest::addColumn<QString>("saveAs"); // "" none scripted, "<cancel>" cancel, else a file name
    QTest::addColumn<QStringList>("events");
    QTest::addColumn<bool>("opened");
    QTest::addColumn<bool>("saved");
    QTest::addColumn<QString>("message"); // a prefix of the one message expected, or empty
    const QString ask = QStringLiteral("ask:a.png") + kAsk;
    const QString open = QStringLiteral("open");
    const QString save = QStringLiteral("save");
    const QString show = QStringLiteral("show");
    QTest::newRow("cancel") << int(SaveChangesAnswer::Cancel) << QString() << QStringList({ask})
                            << false << false << QString();
    QTest::newRow("no") << int(SaveChangesAnswer::No) << QString() << QStringList({ask, open, show})
                        << true << false << QString();
    QTest::newRow("yes, save dialog cancelled")
        << int(SaveChangesAnswer::Yes) << QStringLiteral("<cancel>") << QStringList({ask, save})
        << false << false << QString();
    QTest::newRow("yes, saved") << int(SaveChangesAnswer::Yes) << QStringLiteral("kept.bmp")
                                << QStringList({ask, save, open, show}) << true << true
                                << QString();
    QTest::newRow("yes, save fails")
        << int(SaveChangesAnswer::Yes) << QStringLiteral("no-such-folder/kept.bmp")
        << QStringList({ask, save}) << false << false
        << QStringLiteral(" を保存できませんでした。");
}

void FileCommandsTest::openAsksFirstWhenThereAreUnsavedChanges() {
    QFETCH(int, answer);
    QFETCH(QString, saveAs);
    QFETCH(QStringList, events);
    QFETCH(bool, opened);
    QFETCH(bool, saved);
    QFETCH(QString, message);
    CommandRig rig;
    rig.open(rig.writePicture(QStringLiteral("a.png"), kxtest::patternImage(5, 4)));
    rig.edit(0x22);
    const QImage edited = rig.surface.image().copy();
    const DocumentState before(rig);
    const QString next = rig.writePicture(QStringLiteral("b.png"), kxtest::patternImage(3, 3, 5));

    rig.ui.answers.push_back(SaveChangesAnswer(answer));
    if (!saveAs.isEmpty())
        rig.ui.savePaths.push_back(saveAs == QStringLiteral("<cancel>") ? QString()
                                                                        : rig.file(saveAs));
    if (events.contains(QStringLiteral("open")))
        rig.ui.openPaths.push_back(next);
    rig.ui.clearRecords();
    Open(rig.ws);

    QCOMPARE(rig.ui.events.filter(QRegularExpression(QStringLiteral("^(?!message:)"))), events);
    QVERIFY(rig.ui.unexpectedQuestions.isEmpty());
    if (message.isEmpty()) {
        QCOMPARE(rig.ui.messages, QStringList());
    } else {
        QCOMPARE(rig.ui.messages.size(), 1);
        QVERIFY2(rig.ui.messages.first().contains(rig.file(saveAs) + message),
                 qPrintable(rig.ui.messages.first()));
    }
    if (opened) {
        QCOMPARE(rig.doc.docName, QStringLiteral("b.png"));
        QVERIFY(!rig.doc.isModified);
        QCOMPARE(rig.snapshotNumbers(), QList<int>({0}));
    } else {
        QCOMPARE(kxtest::stateDifference(DocumentState(rig), before), QString());
    }
    if (saved)
        QCOMPARE(kxtest::firstDifference(CommandRig::pictureInFile(rig.file(saveAs)), edited),
                 QString());
    else if (!saveAs.isEmpty() && saveAs != QStringLiteral("<cancel>"))
        QVERIFY(!QFileInfo::exists(rig.file(saveAs)));
}

void FileCommandsTest::promptAfterUndoneEditsStillAsks() {
    CommandRig rig;
    rig.open(rig.writePicture(QStringLiteral("a.png"), kxtest::patternImage(5, 4)));
    rig.edit(1);
    QVERIFY(!rig.history.Undo());
    QCOMPARE(rig.doc.undoLevel, 0);
    rig.ui.answers.push_back(SaveChangesAnswer::Cancel);
    QVERIFY(!PromptSaveChanges(rig.ws));
    QCOMPARE(rig.ui.prompts, QStringList({QStringLiteral("a.png") + kAsk}));

    // The prompt's own save leaves the flag and the name alone, but Save later writes there.
    rig.ui.answers.push_back(SaveChangesAnswer::Yes);
    rig.ui.savePaths.push_back(rig.file(QStringLiteral("prompted.bmp")));
    QVERIFY(PromptSaveChanges(rig.ws));
    QVERIFY(rig.doc.isModified);
    QCOMPARE(rig.doc.docName, QStringLiteral("a.png"));
    QCOMPARE(rig.cdlFile.FileName(), rig.file(QStringLiteral("prompted.bmp")));

    // Cancelling the prompt's save dialog fails as a cancel.
    rig.ui.answers.push_back(SaveChangesAnswer::Yes);
    rig.ui.savePaths.push_back(QString());
    try {
        PromptSaveChanges(rig.ws);
        QFAIL("no failure");
    } catch (const Failure& f) {
        QCOMPARE(f.code(), FailureCode::Cancelled);
    }
    QCOMPARE(rig.cdlFile.FileName(), rig.file(QStringLiteral("prompted.bmp")));
}

void FileCommandsTest::saveWritesTheBmpToTheRightFile() {
    CommandRig rig;
    const QString photo = rig.writePicture(QStringLiteral("photo.jpg"), kxtest::patternImage(6, 4));
    rig.open(photo);
    rig.edit(0x33);
    const QByteArray snapshot1 = contents(rig.history.SnapshotPath(1));

    // Save right after opening photo.jpg writes BMP data to photo.jpg itself, with no dialog.
    rig.ui.clearRecords();
    Save(rig.ws);
    QCOMPARE(rig.ui.events, QStringList());
    QCOMPARE(contents(photo), snapshot1);
    QVERIFY(!rig.doc.isModified);
    QCOMPARE(rig.doc.docName, QStringLiteral("photo.jpg"));

    // Save As b.bmp, then Save: both go to b.bmp; the name stays photo.jpg.
    rig.edit(0x44);
    const QString b = rig.file(QStringLiteral("b.bmp"));
    rig.ui.savePaths.push_back(b);
    SaveAs(rig.ws);
    QCOMPARE(contents(b), contents(rig.history.SnapshotPath(2)));
    QVERIFY(!rig.doc.isModified);
    rig.edit(0x55);
    rig.ui.clearRecords();
    Save(rig.ws);
    QCOMPARE(rig.ui.events, QStringList());
    QCOMPARE(contents(b), contents(rig.history.SnapshotPath(3)));
    QCOMPARE(contents(photo), snapshot1);
    QCOMPARE(rig.doc.docName, QStringLiteral("photo.jpg"));
    rig.edit(0x66);
    rig.ui.answers.push_back(SaveChangesAnswer::Cancel);
    rig.ui.clearRecords();
    Open(rig.ws);
    QCOMPARE(rig.ui.prompts, QStringList({QStringLiteral("photo.jpg") + kAsk}));

    // After Save, undo leaves the flag cleared although the picture now differs from the file.
    Save(rig.ws);
    QVERIFY(!rig.history.Undo());
    QVERIFY(!rig.doc.isModified);
    QVERIFY(rig.ui.unexpectedQuestions.isEmpty());
}

void FileCommandsTest::saveAfterPasteAsksEveryTime() {
    CommandRig rig;
    rig.open(rig.writePicture(QStringLiteral("a.png"), kxtest::patternImage(4, 4)));
    rig.doc.docName = QStringLiteral("Clipboard"); // as Paste names it
    const QString first = rig.file(QStringLiteral("first.bmp"));
    const QString second = rig.file(QStringLiteral("second.bmp"));
    rig.ui.savePaths = {first, second};
    Save(rig.ws);
    Save(rig.ws);
    QCOMPARE(rig.ui.events.filter(QStringLiteral("save")).size(), 2);
    QVERIFY(QFileInfo::exists(first));
    QVERIFY(QFileInfo::exists(second));
    QCOMPARE(rig.doc.docName, QStringLiteral("Clipboard"));
    // The comparison is exact: a differently spelt name is a file name like any other.
    rig.doc.docName = QStringLiteral("clipboard");
    rig.ui.clearRecords();
    Save(rig.ws);
    QCOMPARE(rig.ui.events, QStringList());
    QVERIFY(rig.ui.unexpectedQuestions.isEmpty());
}

void FileCommandsTest::savesBeforeAnyPictureDoNothing() {
    CommandRig rig;
    Save(rig.ws);
    SaveAs(rig.ws);
    QCOMPARE(rig.ui.events, QStringList());
    QVERIFY(!rig.doc.isModified);
    QVERIFY(rig.ui.unexpectedQuestions.isEmpty());
    // Open cancelled: nothing shown, nothing changed.
    rig.ui.openPaths.push_back(QString());
    Open(rig.ws);
    QCOMPARE(rig.ui.events, QStringList({QStringLiteral("open")}));
    QVERIFY(!rig.ui.shown);
    QCOMPARE(rig.cdlFile.FileName(), QString());
}

void FileCommandsTest::cancelledSaveAsIsSilent() {
    CommandRig rig;
    const QString a = rig.writePicture(QStringLiteral("a.png"), kxtest::patternImage(4, 4));
    rig.open(a);
    rig.edit(7);
    rig.ui.savePaths.push_back(QString());
    rig.ui.clearRecords();
    SaveAs(rig.ws);
    QCOMPARE(rig.ui.events, QStringList({QStringLiteral("save")}));
    QVERIFY(rig.doc.isModified);
    QCOMPARE(rig.cdlFile.FileName(), a);
}

void FileCommandsTest::failedSaveSaysSoAndKeepsTheOldFile_data() {
    QTest::addColumn<QString>("where");
    QTest::addColumn<QString>("cause");
    QTest::newRow("read-only file")
        << QStringLiteral("read-only file") << QStringLiteral("アクセスが許可されていません");
    QTest::newRow("missing folder") << QStringLiteral("missing folder")
                                    << QStringLiteral("ファイルまたはフォルダーがありません");
    QTest::newRow("read-only file system")
        << QStringLiteral("read-only disk") << QStringLiteral("読み取り専用のファイルシステムです");
    QTest::newRow("full disk") << QStringLiteral("full disk")
                               << QStringLiteral("ディスクの空き領域が足りません");
}

void FileCommandsTest::failedSaveSaysSoAndKeepsTheOldFile() {
    QFETCH(QString, where);
    QFETCH(QString, cause);
    CommandRig rig;
    // 200 x 200 pixels are 120 054 bytes of BMP, more than the 64 KB disk holds.
    rig.open(rig.writePicture(QStringLiteral("a.png"), kxtest::patternImage(200, 200)));
    rig.edit(0x77);

    std::unique_ptr<kxtest::Tmpfs> disk;
    if (where.endsWith(QStringLiteral("disk"))) {
        disk = std::make_unique<kxtest::Tmpfs>(64);
        if (!disk->available())
            QSKIP(qPrintable(disk->reason()));
    }
    const QString folder = disk ? disk->path() : rig.makeFolder(QStringLiteral("out"));
    QString target = folder + QStringLiteral("/old.bmp");
    const QByteArray old("the file that was there before");
    if (where == QStringLiteral("missing folder")) {
        target = folder + QStringLiteral("/nowhere/old.bmp");
    } else {
        writeBytes(target, old);
    }
    if (where == QStringLiteral("read-only file"))
        QVERIFY(::chmod(QFile::encodeName(target).constData(), 0444) == 0);
    if (where == QStringLiteral("read-only disk"))
        QVERIFY(disk->makeReadOnly());
    const QStringList filesBefore = entries(QFileInfo(target).absolutePath());

    rig.ui.savePaths.push_back(target);
    rig.ui.clearRecords();
    SaveAs(rig.ws);

    QCOMPARE(rig.ui.messages.size(), 1);
    const QString text = rig.ui.messages.first();
    QVERIFY2(text.startsWith(target + QStringLiteral(" を保存できませんでした。")),
             qPrintable(text));
    QVERIFY2(text.contains(cause), qPrintable(text));
    QVERIFY(rig.doc.isModified);
    // The file that was there is whole, and no working file is left beside it.
    if (where != QStringLiteral("missing folder"))
        QCOMPARE(contents(target), old);
    QCOMPARE(entries(QFileInfo(target).absolutePath()), filesBefore);

    // Save (no dialog: docName is the file's title) goes to the same target and fails the same.
    rig.ui.clearRecords();
    Save(rig.ws);
    QCOMPARE(rig.ui.events.size(), 1);
    QVERIFY(rig.ui.messages.value(0).startsWith(target));
    QVERIFY(rig.doc.isModified);
    if (where == QStringLiteral("read-only disk"))
        disk->makeWritable();
}

void FileCommandsTest::saveFollowsALinkTheUserMade() {
    CommandRig rig;
    rig.open(rig.writePicture(QStringLiteral("a.png"), kxtest::patternImage(4, 4)));
    rig.edit(9);
    const QString real = rig.file(QStringLiteral("real.bmp"));
    const QString link = rig.file(QStringLiteral("link.bmp"));
    writeBytes(real, "old");
    QVERIFY(QFile::link(real, link));
    rig.ui.savePaths.push_back(link);
    SaveAs(rig.ws);
    QCOMPARE(rig.ui.messages, QStringList());
    QVERIFY(QFileInfo(link).isSymLink());
    QCOMPARE(contents(real), contents(rig.history.SnapshotPath(1)));
}

void FileCommandsTest::fileDialogKeepsTheLastConfirmedPath() {
    CommandRig rig;
    const QString photo = QStringLiteral("/フォルダ/写真.jpg");
    rig.ui.openPaths.push_back(photo);
    QCOMPARE(rig.cdlFile.ShowOpen(), photo);
    // Only a file whose picture has become the document is Save's target.
    QCOMPARE(rig.cdlFile.FileName(), QString());
    rig.cdlFile.setFileName(photo);
    QCOMPARE(rig.cdlFile.FileTitle(), QStringLiteral("写真.jpg"));
    // The next dialog starts from the last confirmed path.
    rig.ui.savePaths.push_back(QString());
    QVERIFY_THROWS_EXCEPTION(Failure, rig.cdlFile.ShowSave());
    QCOMPARE(rig.ui.dialogStarts, QStringList({QString(), QStringLiteral("/フォルダ/写真.jpg")}));
    QCOMPARE(rig.cdlFile.FileName(), QStringLiteral("/フォルダ/写真.jpg"));
}

// The commands around the history's steps: nothing at all with no step to walk, the hourglass
// around a step, and a refused step told with the picture and counters kept.
void FileCommandsTest::undoAndRedoCommands() {
    CommandRig rig;
    const QStringList walked{QStringLiteral("pointer:hourglass"),
                             QStringLiteral("pointer:default")};
    rig.ui.clearRecords();
    Undo(rig.ws);
    Redo(rig.ws);
    QCOMPARE(rig.ui.events, QStringList());
    rig.open(rig.writePicture(QStringLiteral("a.png"), kxtest::patternImage(4, 4)));
    rig.edit(0x10);
    rig.edit(0x20);
    rig.ui.clearRecords();
    Redo(rig.ws);
    QCOMPARE(rig.ui.events, QStringList());
    Undo(rig.ws);
    QCOMPARE(rig.ui.events, walked);
    QCOMPARE(rig.doc.undoLevel, 1);
    QCOMPARE(int(rig.doc.pixels[0]), 0x10);

    // Snapshot 0 is not in memory (the spare buffer holds step 2, which Undo left): Undo reads
    // it, and a damaged one refuses the step.
    QFile cut(rig.history.SnapshotPath(0));
    QVERIFY(cut.open(QIODevice::WriteOnly | QIODevice::Truncate));
    cut.close();
    const DocumentState before(rig);
    rig.ui.clearRecords();
    Undo(rig.ws);
    QCOMPARE(rig.ui.events.mid(0, 2), walked);
    QCOMPARE(rig.ui.messages.size(), 1);
    QVERIFY2(rig.ui.messages.first().startsWith(
                 QStringLiteral("作業用ファイルを読み込めないため、この操作は取り消されました。")),
             qPrintable(rig.ui.messages.first()));
    QCOMPARE(kxtest::stateDifference(DocumentState(rig), before), QString());
}

QTEST_GUILESS_MAIN(FileCommandsTest)
#include "tst_filecommands.moc"
