// Writing files: the causes the user reads, and the program's temporary files.
#include <cerrno>
#include <cstring>

#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include "files/Failure.h"
#include "files/PosixFile.h"
#include "files/TemporaryFile.h"

using namespace kx;

namespace {

// QVERIFY and QCOMPARE return from this helper only, so a failed write is recorded but the calling
// test still runs on. The file is closed when f goes out of scope, so the bytes are in place
// before the caller looks at the folder.
void writeBytes(const QString& path, const QByteArray& bytes) {
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    QCOMPARE(f.write(bytes), bytes.size());
}

// Hidden is needed because the temporary names begin with a dot; without it a leftover would go
// unseen and the checks for an empty remainder would pass wrongly.
QStringList entries(const QString& folder) {
    return QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System |
                                  QDir::NoDotAndDotDot);
}

} // namespace

// Qt Test runs each private slot as a test; a slot ending in _data fills the table for the slot of
// the same name, which then runs once per row.
class TestFileWrite : public QObject {
    Q_OBJECT

private slots:
    void causes_data() {
        QTest::addColumn<int>("err");
        QTest::addColumn<QString>("text");
        QTest::newRow("EACCES") << EACCES << QStringLiteral("アクセスが許可されていません");
        QTest::newRow("EPERM") << EPERM << QStringLiteral("アクセスが許可されていません");
        QTest::newRow("ENOSPC") << ENOSPC << QStringLiteral("ディスクの空き領域が足りません");
        QTest::newRow("EROFS") << EROFS << QStringLiteral("読み取り専用のファイルシステムです");
        QTest::newRow("ENOENT") << ENOENT << QStringLiteral("ファイルまたはフォルダーがありません");
        QTest::newRow("EMLINK") << EMLINK << QStringLiteral("リンクが多すぎます");
        QTest::newRow("ELOOP") << ELOOP << QStringLiteral("リンクが多すぎます");
        QTest::newRow("EFBIG") << EFBIG << QStringLiteral("ファイルが大きすぎます");
        // Others in the system's own words.
        QTest::newRow("EIO") << EIO << QString::fromLocal8Bit(std::strerror(EIO));
        // A number that is no errno value still has to give a text. Taking the expected text from
        // strerror keeps the row independent of the system's language.
        QTest::newRow("unknown") << 123456 << QString::fromLocal8Bit(std::strerror(123456));
    }
    void causes() {
        QFETCH(int, err);
        QFETCH(QString, text);
        QCOMPARE(systemError(err), text);
    }

    void temporaryNames_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<bool>("ours");
        // The accepted form is the prefix .kx-tmp- and exactly 12 lower-case hexadecimal digits;
        // the next rows have 11 and 13 digits, or upper-case ones.
        QTest::newRow("ours") << ".kx-tmp-0123456789ab" << true;
        QTest::newRow("upper case digits") << ".kx-tmp-0123456789AB" << false;
        QTest::newRow("too short") << ".kx-tmp-0123456789a" << false;
        QTest::newRow("too long") << ".kx-tmp-0123456789abc" << false;
        QTest::newRow("something in front") << "a.kx-tmp-0123456789ab" << false;
        QTest::newRow("a snapshot") << "kx1.tmp" << false;
    }
    void temporaryNames() {
        QFETCH(QString, name);
        QFETCH(bool, ours);
        QCOMPARE(isTemporaryFileName(name), ours);
    }

    // While a write runs its temporary file is there, named as ours and held: no cleaner takes
    // it; once the write has ended nothing of it is left.
    void aWriteInProgressIsNotALeftover() {
        QTemporaryDir dir;
        const QString target = dir.filePath(QStringLiteral("out.bin"));
        QStringList during;
        // Starts at -1 so that 0 can only come from a cleaner that really ran inside the callback.
        int removedDuring = -1;
        writeFileAtomically(target, [&](const ByteSink& sink) {
            sink("new", 3);
            // Only recorded here and checked after the write, since a failing QCOMPARE would
            // return from the lambda alone.
            during = entries(dir.path());
            removedDuring = removeStaleTemporaryFiles(dir.path());
        });
        // One entry means that out.bin does not exist yet, only the temporary file. This check
        // also guards first() below against an empty list.
        QCOMPARE(during.size(), 1);
        QVERIFY2(isTemporaryFileName(during.first()), qPrintable(during.first()));
        QCOMPARE(removedDuring, 0);
        QCOMPARE(entries(dir.path()), QStringList{QStringLiteral("out.bin")});
    }

    // A streaming writer reuses one buffer: an empty piece writes what was gathered, so the
    // buffer may then take the next bytes, and the file holds every piece as it was given.
    void anEmptyPieceWritesWhatWasGathered() {
        QTemporaryDir dir;
        const QString target = dir.filePath(QStringLiteral("out.bin"));
        QByteArray expected;
        QByteArray buffer(1000, '\0');
        writeFileAtomically(target, [&](const ByteSink& sink) {
            for (char c : {'a', 'b', 'c'}) {
                buffer.fill(c);
                sink(buffer.constData(), std::size_t(buffer.size()));
                // Without this the sink could still refer to the buffer when the next round
                // refills it, and the file would hold b where a belongs. The expected result is
                // 1000 bytes each of a, b and c.
                sink(nullptr, 0);
                expected += buffer;
            }
            buffer.fill('x'); // after the last empty piece: never written
        });
        QFile f(target);
        QVERIFY(f.open(QIODevice::ReadOnly));
        QCOMPARE(f.readAll(), expected);
    }

    // Only our own unheld regular files of this user go; links are never followed.
    void cleanerTakesOnlyOurLeftovers() {
        QTemporaryDir dir;
        const QString stale = dir.filePath(QStringLiteral(".kx-tmp-00000000000a"));
        writeBytes(stale, "left by a run that died");
        const QString victim = dir.filePath(QStringLiteral("victim.bmp"));
        writeBytes(victim, "keep me");
        // The link and the folder below carry valid temporary names, so only their file type can
        // keep them from being removed.
        const QString link = dir.filePath(QStringLiteral(".kx-tmp-00000000000b"));
        QVERIFY(QFile::link(victim, link));
        QVERIFY(QDir().mkdir(dir.filePath(QStringLiteral(".kx-tmp-00000000000c"))));
        const QString writeOnly = dir.filePath(QStringLiteral(".kx-tmp-00000000000d"));
        writeBytes(writeOnly, "no read bit");
        // With mode 0200 an ordinary user cannot open the file for reading, yet the cleaner must
        // still remove it.
        QVERIFY(::chmod(QFile::encodeName(writeOnly).constData(), 0200) == 0);
        const QString others = dir.filePath(QStringLiteral(".kx-tmp-00000000000e"));
        writeBytes(others, "another user's");
        // Only root may give a file to another user. In an ordinary run the file stays our own and
        // counts as one more leftover.
        const bool root = ::geteuid() == 0;
        if (root)
            QVERIFY(::chown(QFile::encodeName(others).constData(), 65534, 65534) == 0);

        // As root the stale and the write-only file go, which makes 2; otherwise the file meant
        // for another user goes too, which makes 3.
        QCOMPARE(removeStaleTemporaryFiles(dir.path()), root ? 2 : 3);
        QVERIFY(!QFileInfo::exists(stale));
        QVERIFY(!QFileInfo::exists(writeOnly));
        // Asks about the link itself; exists() would follow it and report on the victim.
        QVERIFY(QFileInfo(link).isSymLink());
        QVERIFY(QFileInfo(dir.filePath(QStringLiteral(".kx-tmp-00000000000c"))).isDir());
        QCOMPARE(QFileInfo::exists(others), root);
        QFile v(victim);
        QVERIFY(v.open(QIODevice::ReadOnly));
        QCOMPARE(v.readAll(), QByteArray("keep me"));
        // A folder that does not exist counts as nothing removed.
        QCOMPARE(removeStaleTemporaryFiles(dir.filePath(QStringLiteral("missing"))), 0);
    }
};

QTEST_GUILESS_MAIN(TestFileWrite)
#include "tst_filewrite.moc"
