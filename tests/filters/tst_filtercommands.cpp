// The menu commands through the real frame: hourglass, kernel, CommitEdit over a real history in
// a folder of the test's own.
#include <cstring>
#include <functional>
#include <memory>
#include <vector>

#include <QTemporaryDir>
#include <QTest>

#include "Pictures.h"
#include "Reference.h"
#include "ScriptedUserInterface.h"
#include "commands/FilterFrame.h"
#include "document/History.h"
#include "document/Snapshot.h"
#include "document/SnapshotFolder.h"

using namespace kx;

namespace {

using Bytes = std::vector<std::uint8_t>;

struct Rig {
    explicit Rig(int width = 7, int height = 5)
        : folder(SnapshotFolder::acquire(dir.path(), dir.filePath(QStringLiteral("user")))),
          history(doc, surface, *folder), cdlFile(ui), ws{doc, surface, history, cdlFile, ui} {
        StagedPicture staged = history.stage(kxtest::patternImage(width, height));
        history.StartHistory(staged, QStringLiteral("rig.bmp"));
    }
    Bytes pixels() const { return Bytes(doc.pixels.data(), doc.pixels.data() + doc.pixelBytes); }
    Bytes shown() const {
        Bytes b(std::size_t(doc.pixelBytes));
        surface.getDIBits(0, doc.imageHeight, b.data(), doc.infoHeader);
        return b;
    }
    Bytes snapshot(int n) const {
        Document d;
        LoadSnapshot(d, history.SnapshotPath(std::int16_t(n)));
        return Bytes(d.pixels.data(), d.pixels.data() + d.pixelBytes);
    }
    QPair<int, int> levels() const { return {doc.undoLevel, doc.redoLevel}; }
    // The reference applied to a copy of `start` in this document's geometry.
    Bytes expected(Bytes start, const std::function<void(const PixelView&)>& reference) const {
        PixelView v{start.data(), doc.pixelBytes, doc.imageWidth, doc.imageHeight, doc.rowStride};
        reference(v);
        clearFillBytes(v);
        return start;
    }

    QTemporaryDir dir;
    PictureSurface surface;
    Document doc;
    kxtest::ScriptedUserInterface ui;
    std::unique_ptr<SnapshotFolder> folder;
    History history;
    FileDialog cdlFile;
    Workspace ws;

    // The menu command of the operation `token` names.
    void run(const char* token) { RunOperation(ws, *findStep(token)); }
};

using Reference = std::function<void(const PixelView&)>;

struct Row {
    const char* token;
    Reference reference; // empty for diffuse
};

const std::vector<Row>& rows() {
    static const std::vector<Row> all = {
        {"invert", ref::invert},
        {"contrast", ref::contrast},
        {"rgb", ref::rotate},
        {"mono:2",
         [](const PixelView& v) {
             ref::binarize(v, 2);
         }},
        {"mono:3",
         [](const PixelView& v) {
             ref::binarize(v, 3);
         }},
        {"mono:4",
         [](const PixelView& v) {
             ref::binarize(v, 4);
         }},
        {"gray", ref::grayPass},
        {"sepia", ref::sepia},
        {"sharp", ref::sharpen},
        {"soft", ref::soften},
        {"emboss:0",
         [](const PixelView& v) {
             ref::emboss(v, 0);
         }},
        {"emboss:1",
         [](const PixelView& v) {
             ref::emboss(v, 1);
         }},
        {"emboss:2",
         [](const PixelView& v) {
             ref::emboss(v, 2);
         }},
        {"diffuse", {}},
        {"outline", ref::outline},
    };
    return all;
}

const Row& row(const QString& name) {
    for (const Row& r : rows())
        if (name == QLatin1String(r.token))
            return r;
    qFatal("no command %s", qPrintable(name));
}

} // namespace

class TestFilterCommands : public QObject {
    Q_OBJECT

private slots:
    // Each command: hourglass first and the default pointer last, the defined result in pixels,
    // on the surface and in the next snapshot, and one history step, twice over.
    void commandCommitsOneStep_data() {
        QTest::addColumn<QString>("name");
        for (const Row& r : rows())
            QTest::newRow(r.token) << QString(r.token);
    }
    void commandCommitsOneStep() {
        QFETCH(QString, name);
        const Row& r = row(name);
        Rig rig;
        for (int step = 1; step <= 2; ++step) {
            const Bytes before = rig.pixels();
            rig.ui.clearRecords();
            rig.run(r.token);
            QCOMPARE(rig.ui.pointers,
                     (std::vector<MousePointer>{MousePointer::Hourglass, MousePointer::Default}));
            QVERIFY(rig.ui.messages.isEmpty());
            QCOMPARE(rig.levels(), qMakePair(step, 0));
            QVERIFY(rig.doc.isModified);
            if (r.reference)
                QCOMPARE(rig.pixels(), rig.expected(before, r.reference));
            QCOMPARE(rig.shown(), rig.pixels());
            QCOMPARE(rig.snapshot(step), rig.pixels());
        }
    }

    // Every token of the operation table and every variant has its row above; a token the table
    // does not hold, or a variant it does not list, names no step.
    void tableHoldsTheRowsAbove() {
        QStringList tokens;
        for (const Operation& op : operations()) {
            if (op.variants.empty())
                tokens << QString::fromUtf8(op.token.data(), qsizetype(op.token.size()));
            for (const std::int16_t index : op.variants)
                tokens << QString::fromUtf8(op.token.data(), qsizetype(op.token.size())) + ':' +
                              QString::number(index);
        }
        QStringList rowTokens;
        for (const Row& r : rows())
            rowTokens << QString::fromLatin1(r.token);
        QCOMPARE(tokens, rowTokens);
        for (const char* bad : {"mono", "mono:1", "mono:5", "invert:0", "emboss:", "Invert", ""})
            QVERIFY2(!findStep(bad), bad);
        QCOMPARE(findStep("emboss:2")->index, std::int16_t(2));
    }

    // Contrast of a picture that is already black and white changes no byte and is a step all
    // the same; undo walks back through both.
    void unchangedPictureIsAStep() {
        Rig rig;
        rig.run("contrast");
        const Bytes once = rig.pixels();
        rig.run("contrast");
        QCOMPARE(rig.pixels(), once);
        QCOMPARE(rig.levels(), qMakePair(2, 0));
        QCOMPARE(rig.snapshot(2), once);
        QVERIFY(!rig.history.Undo());
        QCOMPARE(rig.levels(), qMakePair(1, 1));
        QCOMPARE(rig.pixels(), once);
    }

    void invertTwiceAndRotateThriceRestore() {
        Rig rig(6, 3);
        const Bytes start = rig.pixels();
        rig.run("invert");
        QVERIFY(rig.pixels() != start);
        rig.run("invert");
        QCOMPARE(rig.pixels(), start);
        QCOMPARE(rig.shown(), start);
        for (int i = 0; i < 3; ++i)
            rig.run("rgb");
        QCOMPARE(rig.pixels(), start);
        QCOMPARE(rig.levels(), qMakePair(5, 0));
    }

    // Reseeded at every run: the same picture diffused twice comes out differently.
    void diffuseRunsDiffer() {
        Rig rig(40, 30);
        rig.run("diffuse");
        const Bytes first = rig.pixels();
        QVERIFY(!rig.history.Undo());
        rig.run("diffuse");
        QVERIFY(rig.pixels() != first);
        QCOMPARE(rig.levels(), qMakePair(1, 0));
    }
};

QTEST_MAIN(TestFilterCommands)
#include "tst_filtercommands.moc"
