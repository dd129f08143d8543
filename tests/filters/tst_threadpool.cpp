// The process's thread pool: every index once, exceptions carried back to the caller, tasks and
// the bands of kernels inside them sharing the threads without deadlock and without more threads
// at work than the pool has plus the one waiting caller.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <mutex>
#include <set>
#include <stdexcept>
#include <thread>
#include <vector>

#include <QDir>
#include <QTest>

#include "TestPicture.h"
#include "filters/Neighbourhood.h"
#include "filters/Parallel.h"
#include "filters/ThreadPool.h"

using namespace kx;
using kxtest::TestPicture;

namespace {

// How many calls run at once, at most.
class Overlap {
public:
    void enter() {
        const int now = ++active_;
        int seen = most_.load();
        while (now > seen && !most_.compare_exchange_weak(seen, now)) {
        }
    }
    void leave() { --active_; }
    int most() const { return most_.load(); }

private:
    std::atomic<int> active_{0}, most_{0};
};

void busy() {
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
}

} // namespace

class TestThreadPool : public QObject {
    Q_OBJECT

private slots:
    void everyIndexOnce_data() {
        QTest::addColumn<int>("threads");
        QTest::addColumn<int>("count");
        for (int threads : {0, 1, 3})
            for (int count : {0, 1, 2, 3, 4, 50})
                QTest::addRow("%d threads, %d indices", threads, count) << threads << count;
    }
    void everyIndexOnce() {
        QFETCH(int, threads);
        QFETCH(int, count);
        ThreadPool pool(threads);
        QCOMPARE(pool.threadCount(), threads);
        std::vector<std::atomic<int>> calls(static_cast<std::size_t>(count));
        pool.forEachIndex(std::size_t(count), [&](std::size_t i) { ++calls[i]; });
        for (int i = 0; i < count; ++i)
            QCOMPARE(calls[std::size_t(i)].load(), 1);
    }

    // The threads start only once work is shared out: a process whose kernels each take a single
    // band (a small picture) starts none, and the first shared job starts them all.
    void threadsStartWhenWorkIsShared_data() {
        QTest::addColumn<int>("bands");
        QTest::addColumn<int>("tasks");
        QTest::addColumn<int>("started");
        QTest::newRow("one band") << 1 << 0 << 0;
        QTest::newRow("bands") << 2 << 0 << 3;
        QTest::newRow("a task") << 0 << 1 << 3;
    }
    void threadsStartWhenWorkIsShared() {
        QFETCH(int, bands);
        QFETCH(int, tasks);
        QFETCH(int, started);
        const auto threadsOfProcess = [] {
            return int(QDir(QStringLiteral("/proc/self/task"))
                           .entryList(QDir::Dirs | QDir::NoDotAndDotDot)
                           .size());
        };
        const int before = threadsOfProcess();
        ThreadPool pool(3);
        QCOMPARE(pool.threadCount(), 3);
        std::atomic<int> ran{0};
        pool.forEachIndex(std::size_t(bands), [&](std::size_t) { ++ran; });
        TaskGroup group(pool);
        for (int t = 0; t < tasks; ++t)
            group.run([&] { ++ran; });
        group.wait();
        QCOMPARE(ran.load(), bands + tasks);
        QCOMPARE(threadsOfProcess() - before, started);
    }

    // Retired threads end after the work they took; what comes later runs on its caller.
    void retiredPoolRunsOnTheCaller() {
        ThreadPool pool(3);
        std::atomic<int> ran{0};
        TaskGroup group(pool);
        for (int t = 0; t < 6; ++t)
            group.run([&] {
                busy();
                ++ran;
            });
        pool.retireThreads();
        QCOMPARE(pool.threadCount(), 0);
        group.wait();
        QCOMPARE(ran.load(), 6);
        std::set<std::thread::id> ids;
        pool.forEachIndex(8, [&](std::size_t) { ids.insert(std::this_thread::get_id()); });
        group.run([&] { ids.insert(std::this_thread::get_id()); });
        group.wait();
        QCOMPARE(ids, std::set<std::thread::id>{std::this_thread::get_id()});
    }

    // The caller gets the first exception only once every index has run.
    void exceptionAfterAllIndices() {
        ThreadPool pool(3);
        std::atomic<int> ran{0};
        bool caught = false;
        try {
            pool.forEachIndex(20, [&](std::size_t i) {
                busy();
                ++ran;
                if (i % 7 == 3)
                    throw std::runtime_error("band failed");
            });
        } catch (const std::runtime_error& e) {
            caught = QByteArray(e.what()) == "band failed";
        }
        QVERIFY(caught);
        QCOMPARE(ran.load(), 20);

        TaskGroup group(pool);
        group.run([] { throw std::bad_alloc(); });
        group.run([&] { ++ran; });
        QVERIFY_THROWS_EXCEPTION(std::bad_alloc, group.wait());
        QCOMPARE(ran.load(), 21);
    }

    // More tasks than threads, each splitting work into bands that split again: all of it ends,
    // and never more calls run at once than the pool's threads and the one caller that waits.
    void nestedWorkSharesTheThreads_data() {
        QTest::addColumn<int>("threads");
        for (int threads : {0, 1, 2, 4})
            QTest::addRow("%d threads", threads) << threads;
    }
    void nestedWorkSharesTheThreads() {
        QFETCH(int, threads);
        ThreadPool pool(threads);
        Overlap overlap;
        std::atomic<int> leaves{0};
        std::mutex idsLock;
        std::set<std::thread::id> ids;
        {
            TaskGroup group(pool);
            for (int t = 0; t < threads + 3; ++t)
                group.run([&] {
                    pool.forEachIndex(4, [&](std::size_t) {
                        pool.forEachIndex(3, [&](std::size_t) {
                            overlap.enter();
                            {
                                std::lock_guard<std::mutex> hold(idsLock);
                                ids.insert(std::this_thread::get_id());
                            }
                            busy();
                            ++leaves;
                            overlap.leave();
                        });
                    });
                });
            group.wait();
        }
        QCOMPARE(leaves.load(), (threads + 3) * 12);
        QVERIFY2(overlap.most() <= threads + 1, qPrintable(QString::number(overlap.most())));
        QVERIFY(int(ids.size()) <= threads + 1);
    }

    // As kestrix-batch runs them: file workers as tasks of the shared pool, each running kernels
    // whose bands go to the same pool, give the bytes of the kernels alone on one thread.
    void kernelsInsideTasks() {
        const int workers = ThreadPool::shared().threadCount() + 2;
        std::vector<TestPicture> pictures, alone;
        for (int w = 0; w < workers; ++w) {
            pictures.emplace_back(97 + w, 60);
            pictures.back().randomize(std::uint32_t(w + 1));
        }
        setKernelThreads(1);
        alone = pictures;
        for (TestPicture& pic : alone) {
            softenBytes(pic.view());
            outlineBytes(pic.view());
        }
        setKernelThreads(0);
        setBandPixels(1);
        {
            TaskGroup group;
            for (TestPicture& pic : pictures)
                group.run([&pic] {
                    softenBytes(pic.view());
                    outlineBytes(pic.view());
                });
            group.wait();
        }
        setBandPixels(0);
        for (int w = 0; w < workers; ++w) {
            const QString diff = kxtest::firstByteDifference(pictures[std::size_t(w)].bytes,
                                                             alone[std::size_t(w)].bytes,
                                                             pictures[std::size_t(w)].stride);
            QVERIFY2(diff.isEmpty(), qPrintable(QStringLiteral("worker %1: ").arg(w) + diff));
        }
    }
};

QTEST_GUILESS_MAIN(TestThreadPool)
#include "tst_threadpool.moc"
