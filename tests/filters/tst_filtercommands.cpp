// The menu commands through the real frame: hourglass, kernel, CommitEdit over a real history in
// a folder of the test's own.
#include <cstring>
#include <functional>
#include <memory>
#include <vector>

#include <QTemporaryDir>
#include <QTest>

#include "Pictures.h"
#include "RecordingFeedback.h"
#include "Reference.h"
#include "commands/Commands.h"
#include "document/History.h"
#include "document/Snapshot.h"
#include "document/SnapshotFolder.h"

using namespace kx;

namespace {

using Bytes = std::vector<std::uint8_t>;

struct Rig {
    explicit Rig(int width = 7, int height = 5)
        : folder(SnapshotFolder::acquire(dir.path(), dir.filePath(QStringLiteral("user")))),
          history(doc, surface, *folder), ctx{doc, surface, history, feedback} {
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
    kxtest::RecordingFeedback feedback;
    std::unique_ptr<SnapshotFolder> folder;
    History history;
    FilterContext ctx;
};

using Command = std::function<void(FilterContext&)>;
using Reference = std::function<void(const PixelView&)>;

struct Row {
    const char* name;
    Command command;
    Reference reference; // empty for diffuse
};

const std::vector<Row>& rows() {
    static const std::vector<Row> all = {
        {"invert", Invert, ref::invert},
        {"contrast", Contrast, ref::contrast},
        {"rgb", RgbRotation, ref::rotate},
        {"mono2", [](FilterContext& c) { Binarize(c, 2); },
         [](const PixelView& v) {
             ref::binarize(v, 2);
         }},
        {"mono3", [](FilterContext& c) { Binarize(c, 3); },
         [](const PixelView& v) {
             ref::binarize(v, 3);
         }},
        {"mono4", [](FilterContext& c) { Binarize(c, 4); },
         [](const PixelView& v) {
             ref::binarize(v, 4);
         }},
        {"gray", Grayscale, ref::grayPass},
        {"sepia", Sepia, ref::sepia},
        {"sharpen", Sharpen, ref::sharpen},
        {"soften", Soften, ref::soften},
        {"emboss0", [](FilterContext& c) { Emboss(c, 0); },
         [](const PixelView& v) {
             ref::emboss(v, 0);
         }},
        {"emboss1", [](FilterContext& c) { Emboss(c, 1); },
         [](const PixelView& v) {
             ref::emboss(v, 1);
         }},
        {"emboss2", [](FilterContext& c) { Emboss(c, 2); },
         [](const PixelView& v) {
             ref::emboss(v, 2);
         }},
        {"diffuse", Diffuse, {}},
        {"outline", Outline, ref::outline},
    };
    return all;
}

const Row& row(const QString& name) {
    for (const Row& r : rows())
        if (name == QLatin1String(r.name))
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
            QTest::newRow(r.name) << QString(r.name);
    }
    void commandCommitsOneStep() {
        QFETCH(QString, name);
        const Row& r = row(name);
        Rig rig;
        for (int step = 1; step <= 2; ++step) {
            const Bytes before = rig.pixels();
            rig.feedback.clear();
            r.command(rig.ctx);
            QCOMPARE(rig.feedback.pointers,
                     (std::vector<MousePointer>{MousePointer::Hourglass, MousePointer::Default}));
            QVERIFY(rig.feedback.messages.isEmpty());
            QCOMPARE(rig.levels(), qMakePair(step, 0));
            QVERIFY(rig.doc.isModified);
            if (r.reference)
                QCOMPARE(rig.pixels(), rig.expected(before, r.reference));
            QCOMPARE(rig.shown(), rig.pixels());
            QCOMPARE(rig.snapshot(step), rig.pixels());
        }
    }

    // Contrast of a picture that is already black and white changes no byte and is a step all
    // the same; undo walks back through both.
    void unchangedPictureIsAStep() {
        Rig rig;
        Contrast(rig.ctx);
        const Bytes once = rig.pixels();
        Contrast(rig.ctx);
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
        Invert(rig.ctx);
        QVERIFY(rig.pixels() != start);
        Invert(rig.ctx);
        QCOMPARE(rig.pixels(), start);
        QCOMPARE(rig.shown(), start);
        for (int i = 0; i < 3; ++i)
            RgbRotation(rig.ctx);
        QCOMPARE(rig.pixels(), start);
        QCOMPARE(rig.levels(), qMakePair(5, 0));
    }

    // Reseeded at every run: the same picture diffused twice comes out differently.
    void diffuseRunsDiffer() {
        Rig rig(40, 30);
        Diffuse(rig.ctx);
        const Bytes first = rig.pixels();
        QVERIFY(!rig.history.Undo());
        Diffuse(rig.ctx);
        QVERIFY(rig.pixels() != first);
        QCOMPARE(rig.levels(), qMakePair(1, 0));
    }
};

QTEST_MAIN(TestFilterCommands)
#include "tst_filtercommands.moc"
