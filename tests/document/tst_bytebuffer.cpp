#include <cstddef>
#include <cstdint>
#include <optional>

#include <QFile>
#include <QTest>

#include "document/ByteBuffer.h"

using namespace kx;

namespace {

constexpr qint64 kMiB = qint64(1) << 20;

// Frees whatever block is kept: a large request that nothing kept holds lets it go.
void emptyReserve() {
    std::size_t capacity = 0;
    void* kept = takeKeptPictureMemory(std::size_t(1) << 40, capacity);
    freePictureMemory(kept, capacity);
}

// Whether the mapping that holds `p` is offered to the kernel as huge pages: the flag the kernel
// lists for it, whatever pages it could find.
bool advisedHuge(const void* p) {
    QFile maps(QStringLiteral("/proc/self/smaps"));
    if (!maps.open(QIODevice::ReadOnly))
        return false;
    const auto at = reinterpret_cast<std::uintptr_t>(p);
    bool inside = false;
    for (QByteArray line = maps.readLine(); !line.isEmpty(); line = maps.readLine()) {
        const QList<QByteArray> fields = line.simplified().split(' ');
        if (fields.front().endsWith(':')) {
            if (inside && fields.front() == "VmFlags:")
                return fields.contains("hg");
            continue;
        }
        // A mapping's first line: its range, "begin-end", in hexadecimal.
        const QList<QByteArray> range = fields.front().split('-');
        inside = range.size() == 2 && range[0].toULongLong(nullptr, 16) <= at &&
                 at < range[1].toULongLong(nullptr, 16);
    }
    return false;
}

} // namespace

class TestByteBuffer : public QObject {
    Q_OBJECT

private slots:
    void init() { emptyReserve(); }
    void cleanup() { emptyReserve(); }

    // A buffer's memory is kept when it goes, whole, for the next buffer of about its size.
    void freedBufferServesTheNext_data() {
        QTest::addColumn<qint64>("first");
        QTest::addColumn<qint64>("second");
        QTest::addColumn<bool>("reused");      // the second is made in the first's block
        QTest::addColumn<qint64>("keptBytes"); // the block kept once both are gone: whose, and
                                               // its size, tell which buffer made its own
        QTest::addColumn<bool>("keptIsFirst");
        QTest::newRow("same size") << 72 * kMiB << 72 * kMiB << true << 72 * kMiB << true;
        // The block goes back with all its bytes, not only those the second buffer used.
        QTest::newRow("a quarter smaller") << 16 * kMiB << 12 * kMiB << true << 16 * kMiB << true;
        QTest::newRow("larger") << 16 * kMiB << 17 * kMiB << false << 17 * kMiB << false;
        QTest::newRow("far smaller") << 16 * kMiB << 11 * kMiB << false << 11 * kMiB << false;
        // A small buffer's memory is simply freed, and takes nothing from the kept block.
        QTest::newRow("small after large") << 16 * kMiB << 1 * kMiB << false << 16 * kMiB << true;
    }
    void freedBufferServesTheNext() {
        QFETCH(qint64, first);
        QFETCH(qint64, second);
        QFETCH(bool, reused);
        QFETCH(qint64, keptBytes);
        QFETCH(bool, keptIsFirst);
        const std::uint8_t* firstBlock = nullptr;
        const std::uint8_t* secondBlock = nullptr;
        {
            ByteBuffer a{std::size_t(first)};
            a[std::size_t(first) - 1] = 1;
            firstBlock = a.data();
        }
        {
            ByteBuffer b{std::size_t(second)};
            QCOMPARE(b.size(), std::size_t(second));
            b[std::size_t(second) - 1] = 2;
            secondBlock = b.data();
            if (reused)
                QCOMPARE(secondBlock, firstBlock);
        }
        std::size_t capacity = 0;
        void* kept = takeKeptPictureMemory(std::size_t(keptBytes), capacity);
        QVERIFY(kept != nullptr);
        QCOMPARE(capacity, std::size_t(keptBytes));
        QCOMPARE(static_cast<const void*>(kept),
                 static_cast<const void*>(keptIsFirst ? firstBlock : secondBlock));
        keepPictureMemory(kept, capacity);
    }

    // Fresh large blocks are offered as huge pages, but for memory a caller waits on as it is
    // first written.
    void pagesFollowTheWait_data() {
        QTest::addColumn<qint64>("bytes");
        QTest::addColumn<bool>("waitedOn");
        QTest::addColumn<bool>("huge");
        QTest::newRow("large") << 72 * kMiB << false << true;
        QTest::newRow("large, for a decode") << 72 * kMiB << true << false;
        QTest::newRow("below two huge pages") << 3 * kMiB << false << false;
    }
    void pagesFollowTheWait() {
        QFETCH(qint64, bytes);
        QFETCH(bool, waitedOn);
        QFETCH(bool, huge);
        if (!QFile::exists(QStringLiteral("/sys/kernel/mm/transparent_hugepage/enabled")))
            QSKIP("this kernel has no huge pages to offer");
        std::optional<SmallPages> scope;
        if (waitedOn)
            scope.emplace();
        const ByteBuffer b{std::size_t(bytes)};
        QCOMPARE(advisedHuge(b.data()), huge);
        QCOMPARE(advisedHuge(b.data() + b.size() - 1), huge);
    }
};

QTEST_APPLESS_MAIN(TestByteBuffer)
#include "tst_bytebuffer.moc"
