// Running out of memory in a command: a message, and the picture, the history and the files as
// they were. The allocations fail for real, under a lowered limit on the address space.
#include <cstring>
#include <functional>

#include <QClipboard>
#include <QGuiApplication>
#include <QTest>

#include "AddressSpaceLimit.h"
#include "CommandRig.h"
#include "commands/Clipboard.h"
#include "commands/FilterFrame.h"
#include "commands/HistoryCommands.h"
#include "commands/Texts.h"
#include "document/ByteBuffer.h"

using namespace kx;
using kxtest::AddressSpaceLimit;
using kxtest::CommandRig;
using kxtest::DocumentState;
using kxtest::kSanitized;

namespace {

// 2000 x 2000 pixels: 12 MB of pixels, more than the slack below leaves.
constexpr int kSide = 2000;
constexpr std::size_t kSlack = std::size_t(4) << 20;

// A decode's block kept for the next picture would serve the very allocation that is to fail:
// held aside while the limit is on, as memory in use.
class KeptBlockHeld {
public:
    explicit KeptBlockHeld(int side)
        : block_(takeKeptPictureMemory(std::size_t(side) * std::size_t(side) * 3, capacity_)) {}
    ~KeptBlockHeld() {
        if (block_ != nullptr)
            keepPictureMemory(block_, capacity_);
    }
    KeptBlockHeld(const KeptBlockHeld&) = delete;
    KeptBlockHeld& operator=(const KeptBlockHeld&) = delete;

private:
    std::size_t capacity_ = 0;
    void* block_;
};

// Runs `command` with the records cleared, under the lowered limit; false when the address space
// cannot be limited here.
bool underTheLimit(CommandRig& rig, const std::function<void()>& command) {
    const KeptBlockHeld keptAside(kSide);
    rig.ui.clearRecords();
    const AddressSpaceLimit limit(kSlack);
    if (!limit.active())
        return false;
    command();
    return true;
}

QImage bigPicture(int seed) {
    QImage image = kxtest::patternImage(kSide, kSide, seed).convertToFormat(QImage::Format_BGR888);
    return image;
}

} // namespace

class MemoryTest : public QObject {
    Q_OBJECT

private slots:
    void init() {
        if (kSanitized)
            QSKIP("the sanitizers' allocator does not return a failed allocation");
    }
    void commandsRefuseWithoutMemory_data();
    void commandsRefuseWithoutMemory();
    void operationAfterCopyNeedsNoMemory();
};

void MemoryTest::commandsRefuseWithoutMemory_data() {
    QTest::addColumn<QString>("command");
    QTest::newRow("undo: no buffer for the snapshot") << QStringLiteral("undo");
    QTest::newRow("undo after copy") << QStringLiteral("undo after copy");
    QTest::newRow("paste: no buffer for snapshot 0") << QStringLiteral("paste");
}

void MemoryTest::commandsRefuseWithoutMemory() {
    QFETCH(QString, command);
    CommandRig rig;
    rig.open(rig.writePicture(QStringLiteral("a.bmp"), bigPicture(1), "BMP"));
    const Step invert = *findStep("invert");
    // A real operation first, so that whatever the kernels set up once exists already.
    RunOperation(rig.ws, invert);
    QCOMPARE(rig.doc.undoLevel, 1);
    if (command.contains(QStringLiteral("copy")))
        Copy(rig.ws);
    if (command == QStringLiteral("paste"))
        QGuiApplication::clipboard()->setImage(bigPicture(2));
    rig.doc.isModified = false; // no prompt before the paste
    const DocumentState before(rig);
    const QByteArray snapshot0 = kxtest::contents(rig.history.SnapshotPath(0));
    const QByteArray snapshot1 = kxtest::contents(rig.history.SnapshotPath(1));
    // The snapshot written behind the screen ends first: its thread's stack, freed under the
    // limit, would leave room for the very allocation that is to fail.
    QVERIFY(!rig.history.settle().has_value());
    if (!underTheLimit(rig, [&] {
            if (command.startsWith(QStringLiteral("undo")))
                Undo(rig.ws);
            else
                Paste(rig.ws);
        }))
        QSKIP("the address space cannot be limited here");
    QGuiApplication::clipboard()->clear();
    QCOMPARE(rig.ui.messages, QStringList({outOfMemoryText()}));
    QCOMPARE(rig.ui.pointers.back(), MousePointer::Default);
    QCOMPARE(kxtest::stateDifference(DocumentState(rig), before), QString());
    QCOMPARE(kxtest::contents(rig.history.SnapshotPath(0)), snapshot0);
    QCOMPARE(kxtest::contents(rig.history.SnapshotPath(1)), snapshot1);
    // With memory back, the same command works.
    rig.ui.clearRecords();
    Undo(rig.ws);
    QCOMPARE(rig.ui.messages, QStringList());
    QCOMPARE(rig.doc.undoLevel, 0);
}

// The clipboard keeps a picture of its own: an operation after Copy changes the pixels in place,
// taking no memory, and leaves the clipboard's picture as it was copied.
void MemoryTest::operationAfterCopyNeedsNoMemory() {
    CommandRig rig;
    rig.open(rig.writePicture(QStringLiteral("a.bmp"), bigPicture(1), "BMP"));
    const Step invert = *findStep("invert");
    RunOperation(rig.ws, invert);
    Copy(rig.ws);
    const QImage copied = rig.surface.image();
    QVERIFY(!rig.history.settle().has_value());
    if (!underTheLimit(rig, [&] { RunOperation(rig.ws, invert); }))
        QSKIP("the address space cannot be limited here");
    QCOMPARE(rig.ui.messages, QStringList());
    QCOMPARE(rig.doc.undoLevel, 2);
    QVERIFY(!rig.history.settle().has_value());
    const QImage held = QGuiApplication::clipboard()->image();
    QGuiApplication::clipboard()->clear();
    QCOMPARE(kxtest::firstDifference(held, copied), QString());
    QVERIFY(kxtest::firstDifference(rig.surface.image(), copied) != QString());
}

QTEST_MAIN(MemoryTest)
#include "tst_memory.moc"
