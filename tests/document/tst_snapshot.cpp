/*
 * Checks the snapshot reader against the snapshot writers: pictures or raw pixels are saved, read
 * back with LoadSnapshot, and the resulting Document is compared field by field and byte by byte.
 * Damaged variants start from a valid file in which a header field, the length or the kind of
 * directory entry is changed, and they must end in a Failure. Apart from the last test, the tests
 * share one temporary directory, so an entry left by one row is still there for the next. The last
 * test reaches the reader through History::Undo, in a directory of its own.
 */
#include <cstring>

#include <sys/stat.h>
#include <unistd.h>

#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include "Pictures.h"
#include "document/Bmp.h"
#include "document/History.h"
#include "document/PictureSurface.h"
#include "document/Snapshot.h"
#include "document/SnapshotFolder.h"
#include "files/Failure.h"

using namespace kx;

namespace {

// The array gets its full size first, because encodeHeaders() writes through a bare pointer and
// cannot make room for itself.
QByteArray headerBytes(const BitmapFileHeader& f, const BitmapInfoHeader& i) {
    QByteArray bytes(kPixelOffset, '\0');
    encodeHeaders(f, i, reinterpret_cast<std::uint8_t*>(bytes.data()));
    return bytes;
}

// A failed check returns from this helper only: the calling test is marked as failed but runs on.
void writeFile(const QString& path, const QByteArray& bytes) {
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    QCOMPARE(f.write(bytes), bytes.size());
}

// Every field of the record, for "nothing changed" comparisons.
struct Fingerprint {
    // Held in encoded form, so the defaulted operator== compares the headers as the bytes a file
    // would hold.
    QByteArray headers;
    QByteArray pixels;
    std::int32_t pixelBytes, imageWidth, imageHeight, rowStride;
    bool operator==(const Fingerprint&) const = default;
};
// The pixels are copied, not referenced, so a fingerprint taken before a load still shows the old
// bytes afterwards.
Fingerprint fingerprint(const Document& d) {
    return {headerBytes(d.fileHeader, d.infoHeader),
            QByteArray(reinterpret_cast<const char*>(d.pixels.data()), qsizetype(d.pixels.size())),
            d.pixelBytes,
            d.imageWidth,
            d.imageHeight,
            d.rowStride};
}

} // namespace

// Qt Test runs each private slot as a test, and a slot whose name ends in _data supplies the rows
// for the one it is named after. That one then runs once per row on the same object, so dir and
// its files outlive the single row.
class TestSnapshot : public QObject {
    Q_OBJECT
    QTemporaryDir dir;
    QString path(const char* name) { return dir.filePath(QString::fromLatin1(name)); }

    // A valid snapshot of a w x h pattern, written by the surface's own writer.
    QString writeSnapshot(const char* name, int w, int h) {
        PictureSurface surface;
        surface.setPicture(kxtest::patternImage(w, h));
        surface.savePicture(path(name));
        return path(name);
    }

private slots:
    void geometry_data() {
        QTest::addColumn<int>("width");
        QTest::addColumn<int>("height");
        QTest::addColumn<int>("rowStride");
        // A pixel takes three bytes and a row is rounded up to a multiple of four: width 3 gives 9
        // bytes and a stride of 12, width 5 gives 15 and 16.
        QTest::newRow("1x1: one fill byte") << 1 << 1 << 4;
        QTest::newRow("2 wide: two fill bytes") << 2 << 3 << 8;
        QTest::newRow("3 wide: three fill bytes") << 3 << 2 << 12;
        QTest::newRow("4 wide: no fill bytes") << 4 << 2 << 12;
        QTest::newRow("5 wide: 15 + 1") << 5 << 3 << 16;
    }
    void geometry() {
        QFETCH(int, width);
        QFETCH(int, height);
        QFETCH(int, rowStride);
        PictureSurface surface;
        const QImage picture = kxtest::patternImage(width, height);
        surface.setPicture(picture);
        surface.savePicture(path("geo.tmp"));
        // For the 5 x 3 row this is 54 + 16 * 3 = 102 bytes: headers and padded rows, with nothing
        // after them.
        QCOMPARE(QFileInfo(path("geo.tmp")).size(), kPixelOffset + rowStride * height);

        Document doc;
        LoadSnapshot(doc, path("geo.tmp"));
        QCOMPARE(doc.imageWidth, width);
        QCOMPARE(doc.imageHeight, height);
        QCOMPARE(doc.rowStride, rowStride);
        QCOMPARE(doc.pixelBytes, rowStride * height);
        QCOMPARE(doc.pixels.size(), std::size_t(doc.pixelBytes));
        QCOMPARE(doc.fileHeader.bfType, kBmpMagic);
        QCOMPARE(doc.infoHeader.biBitCount, std::uint16_t(24));
        // Row 0 is the bottom row; blue, green, red; fill bytes 0.
        for (int r = 0; r < height; ++r) {
            const std::uint8_t* row = doc.pixels.data() + r * rowStride;
            for (int x = 0; x < width; ++x) {
                // The file runs from the bottom up while QImage counts from the top, so with
                // height 3 row 0 is compared with y = 2.
                const QRgb c = picture.pixel(x, height - 1 - r);
                QCOMPARE(int(row[3 * x]), qBlue(c));
                QCOMPARE(int(row[3 * x + 1]), qGreen(c));
                QCOMPARE(int(row[3 * x + 2]), qRed(c));
            }
            for (int k = 3 * width; k < rowStride; ++k)
                QCOMPARE(int(row[k]), 0);
        }
    }

    // Large snapshots are read by a few threads at once, each its own part of the file.
    void largeSnapshotsAreReadBackWhole_data() {
        QTest::addColumn<int>("width");
        QTest::addColumn<int>("height");
        QTest::newRow("3 MB: one part") << 1000 << 1000;
        // These widths need fill bytes, so padding takes part as well: 2731 pixels make 8193
        // bytes, padded to 8196, and 2000 rows hold 16392000 bytes. The next row has 5462 pixels,
        // 16386 bytes padded to 16388, and 2001 rows hold 32792388.
        QTest::newRow("16 MB: two parts") << 2731 << 2000;
        QTest::newRow("32 MB: four parts, the last shorter") << 5462 << 2001;
    }
    void largeSnapshotsAreReadBackWhole() {
        QFETCH(int, width);
        QFETCH(int, height);
        const std::size_t bytes = std::size_t(paddedRowBytes(width)) * std::size_t(height);
        ByteBuffer pixels(bytes);
        // i * 131 alone would repeat every 256 bytes; i / 7777 shifts the pattern as it goes, so
        // data that lands 256 bytes off still differs in places. Fill bytes take the pattern too
        // and must come back as written.
        for (std::size_t i = 0; i < bytes; ++i)
            pixels[i] = std::uint8_t(i * 131 + i / 7777);
        writeSnapshotFile(path("large.tmp"), width, height, pixels.data());
        Document doc;
        LoadSnapshot(doc, path("large.tmp"));
        QCOMPARE(doc.pixels.size(), bytes);
        QVERIFY(std::memcmp(doc.pixels.data(), pixels.data(), bytes) == 0);
    }

    void pixelsAlwaysFromOffset54() {
        const QString p = writeSnapshot("off.tmp", 3, 2);
        Document expected;
        LoadSnapshot(expected, p);
        QFile f(p);
        QVERIFY(f.open(QIODevice::ReadWrite));
        // bfOffBits takes up bytes 10 to 13 with the low byte first, so the four bytes written
        // here decode as 200.
        QVERIFY(f.seek(10));
        const char bogus[4] = {char(200), 0, 0, 0};
        f.write(bogus, 4);
        // QFile buffers its writes, so the change must be flushed by closing before LoadSnapshot
        // opens the file by name.
        f.close();
        Document doc;
        LoadSnapshot(doc, p);
        // The field is kept as it was read, yet it has no say in where the pixels come from: they
        // still equal those of the unchanged file.
        QCOMPARE(doc.fileHeader.bfOffBits, 200u);
        QVERIFY(std::memcmp(doc.pixels.data(), expected.pixels.data(), doc.pixels.size()) == 0);
    }

    void readingTwiceAndShrinking() {
        const QString big = writeSnapshot("big.tmp", 9, 7);
        const QString small = writeSnapshot("small.tmp", 2, 1);
        Document a, b;
        LoadSnapshot(a, big);
        LoadSnapshot(b, big);
        QVERIFY(fingerprint(a) == fingerprint(b));
        // From 9 x 7, with 28 * 7 = 196 pixel bytes, down to 2 x 1: six bytes padded to 8 in one
        // row. Both the recorded count and the buffer's size have to shrink.
        LoadSnapshot(a, small);
        QCOMPARE(a.pixelBytes, 8);
        QCOMPARE(a.pixels.size(), std::size_t(8));
        LoadSnapshot(a, big); // back to the larger size: the spare buffer must not leak old bytes
        QVERIFY(fingerprint(a) == fingerprint(b));
    }

    void rowStrideRounding_data() {
        QTest::addColumn<uint>("sizeImage");
        QTest::addColumn<int>("height");
        QTest::addColumn<int>("rowStride");
        // Both halves go to the even neighbour. Rounding halves up would give 3 for the first row,
        // and cutting off the fraction would give 3 for the second, so the two rows together pin
        // the rule down.
        QTest::newRow("10/4 = 2.5 -> 2") << 10u << 4 << 2;
        QTest::newRow("14/4 = 3.5 -> 4") << 14u << 4 << 4;
        QTest::newRow("exact") << 48u << 4 << 12;
    }
    void rowStrideRounding() {
        QFETCH(uint, sizeImage);
        QFETCH(int, height);
        QFETCH(int, rowStride);
        QCOMPARE(snapshotRowStride(sizeImage, height), rowStride);
    }
    // The stride is the image size divided by the height, so a height of 0 has no answer and must
    // raise a Failure.
    void rowStrideOfZeroHeightFails() {
        QVERIFY_THROWS_EXCEPTION(Failure, snapshotRowStride(12, 0));
    }

    // Malformed snapshots: each must fail and leave the record exactly as it was.
    void malformed_data() {
        // A row carries only a name; malformed() turns it into the damaged file, or into the
        // directory entry that stands in its place.
        QTest::addColumn<QString>("field");
        for (const char* f :
             {"missing", "empty", "header only", "truncated pixels", "bfType", "biSize 12",
              "width 0", "height 0", "height negative", "planes 2", "bitcount 32", "compression 1",
              "colour table", "sizeImage 0", "sizeImage short", "sizeImage huge", "directory",
              "symlink", "named pipe"})
            QTest::newRow(f) << QString::fromLatin1(f);
    }
    // Starts from a valid 5 x 3 snapshot with 48 pixel bytes, applies the one kind of damage named
    // by the row and puts the result at bad.tmp. A Document that already holds another snapshot
    // then tries to load it, which shows whether a failed load touches anything.
    void malformed() {
        QFETCH(QString, field);
        const QString good = writeSnapshot("good.tmp", 5, 3);
        QFile g(good);
        QVERIFY(g.open(QIODevice::ReadOnly));
        const QByteArray goodBytes = g.readAll();
        g.close();

        BitmapFileHeader fh;
        BitmapInfoHeader ih;
        decodeHeaders(reinterpret_cast<const std::uint8_t*>(goodBytes.constData()), fh, ih);
        QByteArray pixels = goodBytes.mid(kPixelOffset);
        QByteArray bytes;
        const QString bad = path("bad.tmp");
        // The previous row's entry is still here. remove() takes away a file, link or pipe, and
        // removeRecursively() a directory; without this, mkfifo() would fail on the link left by
        // the row before it.
        QFile::remove(bad);
        QDir(bad).removeRecursively();

        if (field == "empty")
            bytes = "";
        else if (field == "header only")
            bytes = goodBytes.left(30);
        else if (field == "truncated pixels")
            bytes = goodBytes.left(goodBytes.size() - 1);
        else {
            // Rows that ask for no file or for another kind of entry match none of these names;
            // their bytes are built all the same but not written.
            if (field == "bfType")
                fh.bfType = 0x4D43;
            else if (field == "biSize 12")
                ih.biSize = 12;
            else if (field == "width 0")
                ih.biWidth = 0;
            else if (field == "height 0")
                ih.biHeight = 0;
            else if (field == "height negative")
                ih.biHeight = -3;
            else if (field == "planes 2")
                ih.biPlanes = 2;
            else if (field == "bitcount 32")
                ih.biBitCount = 32;
            else if (field == "compression 1")
                ih.biCompression = 1;
            else if (field == "colour table")
                ih.biClrUsed = 2;
            else if (field == "sizeImage 0")
                ih.biSizeImage = 0;
            else if (field == "sizeImage short")
                ih.biSizeImage -= 4;
            else if (field == "sizeImage huge") {
                // The true size would be 150000 * 50000 = 7500000000 bytes, which does not fit in
                // 32 bits, while the file still holds only 48 pixel bytes.
                ih.biWidth = 50000;
                ih.biHeight = 50000;
                ih.biSizeImage = 0xFFFFFFF0u;
            }
            // The pixels follow unchanged, so the header field is the only difference from the
            // good file.
            bytes = headerBytes(fh, ih) + pixels;
        }
        if (field == "directory")
            QVERIFY(QDir().mkpath(bad));
        else if (field == "symlink")
            QVERIFY(QFile::link(good, bad));
        else if (field == "named pipe") // with no writer, a blocking open() would wait for ever
            QCOMPARE(::mkfifo(QFile::encodeName(bad).constData(), 0600), 0);
        else if (field != "missing")
            writeFile(bad, bytes);

        Document doc;
        // A good load first gives the record contents that a half-finished second load would
        // disturb.
        LoadSnapshot(doc, writeSnapshot("current.tmp", 2, 2));
        doc.docName = QStringLiteral("name");
        doc.undoLevel = 3;
        doc.redoLevel = 1;
        doc.isModified = true;
        const Fingerprint before = fingerprint(doc);

        QVERIFY_THROWS_EXCEPTION(Failure, LoadSnapshot(doc, bad));
        QVERIFY(fingerprint(doc) == before);
        // The fingerprint leaves out the name, the levels and the modified flag, so these are
        // compared one by one.
        QCOMPARE(doc.docName, QStringLiteral("name"));
        QCOMPARE(doc.undoLevel, std::int16_t(3));
        QCOMPARE(doc.redoLevel, std::int16_t(1));
        QVERIFY(doc.isModified);
        if (field == "missing")
            QVERIFY2(!QFileInfo::exists(bad), "the reader must never create a missing file");
    }

    // A snapshot that is not what the program wrote says which way, as a code and its data.
    void malformedSnapshotSaysWhy_data() {
        QTest::addColumn<QString>("damage");
        QTest::addColumn<int>("code");
        QTest::addColumn<QString>("detail");
        QTest::newRow("short") << QStringLiteral("short") << int(FailureCode::SnapshotTooShort)
                               << QString();
        QTest::newRow("header field")
            << QStringLiteral("biBitCount") << int(FailureCode::SnapshotFieldMalformed)
            << QStringLiteral("biBitCount");
        QTest::newRow("hard link")
            << QStringLiteral("hard link") << int(FailureCode::SnapshotNotOwn) << QString();
    }
    void malformedSnapshotSaysWhy() {
        QFETCH(QString, damage);
        QFETCH(int, code);
        QFETCH(QString, detail);
        const QString good = writeSnapshot("whole.tmp", 5, 3);
        QFile g(good);
        QVERIFY(g.open(QIODevice::ReadOnly));
        QByteArray bytes = g.readAll();
        const QString bad = path("bad.tmp");
        QFile::remove(bad);
        if (damage == QLatin1String("hard link")) {
            // The bytes stay those of a valid snapshot; the second name alone, which raises the
            // link count to two, must be reason enough to refuse it.
            QCOMPARE(
                ::link(QFile::encodeName(good).constData(), QFile::encodeName(bad).constData()), 0);
        } else {
            if (damage == QLatin1String("short"))
                bytes.chop(1);
            else
                bytes[28] = 32; // biBitCount
            writeFile(bad, bytes);
        }
        // Loading and merely checking must agree on the answer: the same code, the path as the
        // message, and the field's name as the detail where there is one.
        for (const bool checkOnly : {false, true}) {
            try {
                Document doc;
                if (checkOnly)
                    (void)CheckSnapshotFile(bad);
                else
                    LoadSnapshot(doc, bad);
                QFAIL("a malformed snapshot was read");
            } catch (const Failure& f) {
                QCOMPARE(int(f.code()), code);
                QCOMPARE(f.message(), bad);
                QCOMPARE(f.detail(), detail);
            }
        }
    }

    // Undo onto a named pipe put in place of a snapshot refuses with a message instead of hanging.
    void undoOntoANamedPipeRefuses() {
        QTemporaryDir local;
        auto folder = SnapshotFolder::acquire(local.path(), local.filePath("user"));
        Document doc;
        PictureSurface surface;
        History history(doc, surface, *folder);
        StagedPicture staged = history.stage(kxtest::patternImage(3, 2));
        history.StartHistory(staged, QStringLiteral("pipe.bmp"));
        // Each fill followed by CommitEdit() adds one undo level: the tens become level 1, the
        // twenties level 2. Going back from level 2 needs snapshot 1, which is the one replaced
        // below.
        std::memset(doc.pixels.data(), 10, doc.pixels.size());
        QVERIFY(!history.CommitEdit());
        std::memset(doc.pixels.data(), 20, doc.pixels.size());
        QVERIFY(!history.CommitEdit());
        const QByteArray one = QFile::encodeName(history.SnapshotPath(1));
        // mkfifo() fails on a name that exists, so the real snapshot has to go first.
        QCOMPARE(::unlink(one.constData()), 0);
        QCOMPARE(::mkfifo(one.constData(), 0600), 0);

        const StepOutcome refused = history.Undo();
        // A refused step must leave everything in place: still level 2, nothing to redo, and the
        // pixels of the second edit.
        QCOMPARE(doc.undoLevel, std::int16_t(2));
        QCOMPARE(doc.redoLevel, std::int16_t(0));
        QCOMPARE(int(doc.pixels[0]), 20);
        QVERIFY(refused);
        QCOMPARE(refused->causes.size(), std::size_t(1));
        // The expected text says that the path is not a regular file.
        QVERIFY2(
            refused->causes[0].message().contains(QStringLiteral("通常のファイルではありません")),
            qPrintable(refused->causes[0].message()));
    }
};

// A QCoreApplication is enough, since QImage needs no window system. The .moc include below it
// supplies the meta-object code that a Q_OBJECT class defined in a .cpp file needs.
QTEST_GUILESS_MAIN(TestSnapshot)
#include "tst_snapshot.moc"
