#include "batch/BatchRunner.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstring>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <QDir>
#include <QFileInfo>

#include "batch/BatchInputs.h"
#include "batch/BatchJob.h"
#include "batch/BatchReport.h"
#include "batch/MemoryBudget.h"
#include "document/Failure.h"
#include "filters/ThreadPool.h"

namespace kx::batch {
namespace {

using Clock = std::chrono::steady_clock;

// Each file's generators depend only on the seed, the file's place in the list and the step's
// place in the chain, so -j never changes the bytes.
RandomForStep randomFor(const BatchOptions& o, std::size_t fileIndex) {
    if (!o.seed)
        return [](std::size_t) {
            return SplitMix64::fromClock();
        };
    const std::uint64_t fileSeed = SplitMix64::mix(*o.seed + SplitMix64::kGamma * (fileIndex + 1));
    return [fileSeed](std::size_t step) {
        return SplitMix64(SplitMix64::mix(fileSeed + SplitMix64::kGamma * (step + 1)));
    };
}

QString formatDuration(double seconds) {
    const long s = long(seconds + 0.5);
    return QStringLiteral("%1:%2").arg(s / 60).arg(s % 60, 2, 10, QLatin1Char('0'));
}

class Progress {
public:
    Progress(std::FILE* out, std::size_t total) : out_(out), total_(total), start_(Clock::now()) {
        enabled_ = ::isatty(::fileno(out)) == 1;
    }
    bool enabled() const { return enabled_; }
    Clock::time_point startTime() const { return start_; }
    double elapsed() const { return std::chrono::duration<double>(Clock::now() - start_).count(); }

    // Caller holds the output lock.
    void show(std::size_t done) {
        if (!enabled_)
            return;
        const double t = elapsed();
        const double rate = t > 0 ? double(done) / t : 0.0;
        QString line = QStringLiteral("\r%1/%2 files").arg(done).arg(total_);
        if (done > 0) {
            line += QStringLiteral("  %1 files/s").arg(rate, 0, 'f', 1);
            if (done < total_)
                line +=
                    QStringLiteral("  %1 left").arg(formatDuration(double(total_ - done) / rate));
        }
        std::fprintf(out_, "%s\033[K", line.toLocal8Bit().constData());
        std::fflush(out_);
        shown_ = true;
    }
    void clearLine() {
        if (shown_)
            std::fputs("\r\033[K", out_);
    }

private:
    std::FILE* out_;
    std::size_t total_;
    Clock::time_point start_;
    bool enabled_ = false;
    bool shown_ = false;
};

// Sleeps, without polling, until a stop signal arrives (true) or the workers are done (false).
bool stopSignalArrives(int signalFd, int finished) {
    pollfd fds[2] = {{signalFd, POLLIN, 0}, {finished, POLLIN, 0}};
    for (;;) {
        if (::poll(fds, 2, -1) >= 0)
            return (fds[0].revents & POLLIN) != 0;
        if (errno != EINTR)
            return false; // cannot wait: the workers finish on their own
    }
}

QByteArray local(const QString& s) {
    return s.toLocal8Bit();
}

// -o must name a folder; --mkdir creates a missing one. Throws Failure.
void prepareOutputFolder(const BatchOptions& o) {
    if (o.outputFolder.isEmpty())
        return;
    const QFileInfo info(o.outputFolder);
    if (info.isDir())
        return;
    if (info.exists() || info.isSymLink())
        throw Failure(QStringLiteral("%1: not a folder").arg(o.outputFolder));
    if (!o.makeOutputFolder)
        throw Failure(
            QStringLiteral("%1: no such folder (--mkdir creates it)").arg(o.outputFolder));
    if (!QDir().mkpath(o.outputFolder))
        throw Failure(QStringLiteral("%1: cannot create the folder").arg(o.outputFolder));
}

// The files of one run, shared by its workers; the output lock guards the error stream, the
// progress line and the report, the phase lock what the workers are doing.
class Run {
public:
    using Phase = FileControl::Phase;

    Run(const BatchOptions& o, std::vector<BatchItem> items, BatchReport& report, std::FILE* errors,
        int finished, int workers)
        : o_(o), items_(std::move(items)), started_(items_.size()), finished_(items_.size()),
          report_(report), errors_(errors), finishedFd_(finished), progress_(errors, items_.size()),
          budget_(o.memoryBudget > 0 ? o.memoryBudget : defaultMemoryBudget()),
          phases_(std::size_t(workers), Idle) {}

    std::size_t total() const { return items_.size(); }

    void work(std::size_t worker) {
        Document pixels; // reused from one file to the next
        for (;;) {
            if (stop_.load())
                return;
            const std::size_t i = next_.fetch_add(1);
            if (i >= items_.size())
                return;
            started_[i] = 1;
            Worker control(*this, worker);
            const QString error = processOne(items_[i], pixels, control);
            control.done();
            // A buffer for a huge picture is not kept for the next one: it is memory the budget
            // no longer accounts for.
            if (pixels.pixels.size() > kKeptBufferBytes)
                pixels = Document();
            finish(i, error, control);
        }
    }

    void showProgress() {
        std::lock_guard<std::mutex> lock(outputLock_);
        progress_.show(0);
    }

    // No new file starts, a waiting one gives up; the files being read are abandoned, those being
    // processed stop at the next operation, those being written are finished. Returns true when
    // some file is still being read: the caller ends the process rather than wait for the reader.
    bool stop() {
        {
            std::lock_guard<std::mutex> lock(phaseLock_);
            stop_ = true;
        }
        budget_.cancel();
        std::unique_lock<std::mutex> lock(phaseLock_);
        phaseChanged_.wait(lock, [&] {
            return std::all_of(phases_.begin(), phases_.end(),
                               [](int p) { return p == Idle || p == int(Phase::Reading); });
        });
        return std::any_of(phases_.begin(), phases_.end(),
                           [](int p) { return p == int(Phase::Reading); });
    }

    // The report's lines for the files left out or abandoned, the summary; returns the exit
    // status. Once called, workers still reading report nothing more.
    int end() {
        std::lock_guard<std::mutex> lock(outputLock_);
        ended_ = true;
        for (std::size_t i = 0; i < items_.size(); ++i) {
            if (!started_[i])
                report_.add(items_[i], BatchReport::Status::Skipped, QStringLiteral("interrupted"),
                            0, 0);
            else if (!finished_[i]) {
                ++failed_;
                report_.add(items_[i], BatchReport::Status::Failed, QStringLiteral("interrupted"),
                            0, 0);
            }
        }
        summary();
        std::fflush(nullptr);
        return failed_ == 0 && !stop_.load() ? 0 : 1;
    }

private:
    static constexpr int Idle = -1;
    static constexpr std::size_t kKeptBufferBytes = std::size_t(256) << 20;

    // One worker's side of FileControl for one file: its phase, its memory, its clock.
    class Worker : public FileControl {
    public:
        Worker(Run& run, std::size_t index) : run_(run), index_(index), began_(Clock::now()) {}
        void enter(Phase phase) override {
            std::lock_guard<std::mutex> lock(run_.phaseLock_);
            if (run_.stop_.load() && phase != Phase::Reading)
                throw Failure(QStringLiteral("interrupted"));
            run_.phases_[index_] = int(phase);
        }
        void reserve(std::int64_t bytes) override {
            if (!run_.budget_.reserve(bytes))
                throw Failure(QStringLiteral("interrupted"));
            held_ += bytes;
            began_ = Clock::now(); // the file's time is its work, not its wait for memory
        }
        void done() {
            run_.budget_.release(std::exchange(held_, 0));
            {
                std::lock_guard<std::mutex> lock(run_.phaseLock_);
                run_.phases_[index_] = Idle;
            }
            run_.phaseChanged_.notify_all();
        }
        double began() const {
            return std::chrono::duration<double>(began_ - run_.progress_.startTime()).count();
        }
        double seconds() const {
            return std::chrono::duration<double>(Clock::now() - began_).count();
        }

    private:
        Run& run_;
        std::size_t index_;
        Clock::time_point began_;
        std::int64_t held_ = 0;
    };

    QString processOne(const BatchItem& item, Document& pixels, Worker& control) {
        if (!item.refusal.isEmpty())
            return item.refusal;
        try {
            processFile(item, o_, randomFor(o_, item.place), pixels, control);
        } catch (const Failure& f) {
            return f.message();
        } catch (const std::bad_alloc&) {
            pixels = Document(); // what it held may be what could not be had twice
            return QStringLiteral("out of memory");
        }
        return {};
    }

    void finish(std::size_t i, const QString& error, const Worker& control) {
        const BatchItem& item = items_[i];
        std::lock_guard<std::mutex> lock(outputLock_);
        if (ended_)
            return;
        finished_[i] = 1;
        if (error.isEmpty()) {
            ++written_;
        } else {
            ++failed_;
            progress_.clearLine();
            std::fprintf(errors_, "kestrix-batch: %s: %s\n", local(item.input).constData(),
                         local(error).constData());
        }
        report_.add(item,
                    error.isEmpty() ? BatchReport::Status::Written : BatchReport::Status::Failed,
                    error, control.seconds(), control.began());
        if (++done_ == items_.size()) {
            const std::uint64_t one = 1;
            [[maybe_unused]] const auto n = ::write(finishedFd_, &one, sizeof one);
        }
        progress_.show(done_);
    }

    void summary() {
        if (progress_.enabled()) {
            progress_.clearLine();
            std::fprintf(errors_, "%zu of %zu files written, %zu failed, in %s%s\n", written_,
                         total(), failed_, local(formatDuration(progress_.elapsed())).constData(),
                         stop_.load() ? " (interrupted)" : "");
        } else if (stop_.load()) {
            std::fprintf(errors_, "kestrix-batch: interrupted after %zu of %zu files\n", done_,
                         total());
        }
    }

    const BatchOptions& o_;
    const std::vector<BatchItem> items_;
    // Each element written by the one worker that takes the file, read after the workers are
    // done or under the output lock.
    std::vector<char> started_, finished_;
    BatchReport& report_;
    std::FILE* errors_;
    int finishedFd_;
    std::atomic<std::size_t> next_{0};
    std::atomic<bool> stop_{false};
    std::mutex outputLock_; // guards what follows
    std::size_t done_ = 0;
    std::size_t written_ = 0;
    std::size_t failed_ = 0;
    bool ended_ = false;
    Progress progress_;
    MemoryBudget budget_;
    std::mutex phaseLock_; // guards phases_
    std::condition_variable phaseChanged_;
    std::vector<int> phases_; // Idle or a Phase, for each worker
};

} // namespace

sigset_t blockStopSignals() {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGTERM);
    sigaddset(&set, SIGHUP);
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
    return set;
}

int runBatch(const BatchOptions& o, std::FILE* errors,
             const std::function<void()>& startGuiPlatform) {
    std::vector<BatchItem> items;
    std::unique_ptr<BatchReport> report;
    try {
        prepareOutputFolder(o);
        items = collectItems(o);
        report = std::make_unique<BatchReport>(o.reportPath);
    } catch (const Failure& f) {
        std::fprintf(errors, "kestrix-batch: %s\n", local(f.message()).constData());
        return 1;
    }
    if (std::any_of(items.begin(), items.end(), [](const BatchItem& item) {
            return item.refusal.isEmpty() && needsGuiPlatform(item.input);
        }))
        startGuiPlatform();

    // SIGINT, SIGTERM and SIGHUP only stop new files from starting: a file being written is
    // finished, so an interrupted run leaves every output whole or absent.
    const sigset_t stopSignals = blockStopSignals();
    const int signalFd = signalfd(-1, &stopSignals, SFD_CLOEXEC);
    // The last worker to finish wakes the main thread through this.
    const int finished = eventfd(0, EFD_CLOEXEC);
    if (signalFd < 0 || finished < 0) {
        std::fprintf(errors, "kestrix-batch: cannot wait for signals: %s\n", std::strerror(errno));
        return 1;
    }

    // The workers are tasks of the process's one pool, whose threads the kernels share: however
    // large -j is, no more threads than processors run.
    ThreadPool& pool = ThreadPool::shared();
    const int wanted = o.jobs > 0 ? o.jobs : pool.threadCount();
    const int workers =
        int(std::min<std::size_t>(std::size_t(std::max(1, std::min(wanted, pool.threadCount()))),
                                  std::max<std::size_t>(items.size(), 1)));
    Run run(o, std::move(items), *report, errors, finished, workers);
    {
        TaskGroup group(pool);
        for (int w = 0; w < workers; ++w)
            group.run([&run, w] { run.work(std::size_t(w)); });
        run.showProgress();
        if (run.total() > 0 && stopSignalArrives(signalFd, finished) && run.stop()) {
            // A file still being read has nothing on disk yet, and its reader may take long (a
            // hostile metafile): the process ends without waiting for it.
            ::_exit(run.end());
        }
        group.wait();
    }
    ::close(signalFd);
    ::close(finished);
    return run.end();
}

} // namespace kx::batch
