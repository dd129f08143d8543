#include "batch/BatchRunner.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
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
// progress line and the report.
class Run {
public:
    Run(const BatchOptions& o, std::vector<BatchItem> items, BatchReport& report, std::FILE* errors,
        int finished)
        : o_(o), items_(std::move(items)), started_(items_.size()), report_(report),
          errors_(errors), finished_(finished), progress_(errors, items_.size()) {}

    std::size_t total() const { return items_.size(); }
    void stop() { stop_ = true; }
    bool stopped() const { return stop_.load(); }

    void work() {
        Document pixels; // reused from one file to the next
        for (;;) {
            if (stop_.load())
                return;
            const std::size_t i = next_.fetch_add(1);
            if (i >= items_.size())
                return;
            started_[i] = 1;
            const auto start = Clock::now();
            const QString error = processOne(items_[i], pixels);
            finish(items_[i], error, std::chrono::duration<double>(Clock::now() - start).count());
        }
    }

    void showProgress() {
        std::lock_guard<std::mutex> lock(outputLock_);
        progress_.show(0);
    }

    // Skipped lines for the files a stop left out, the summary; returns the exit status.
    int end() {
        for (std::size_t i = 0; i < items_.size(); ++i)
            if (!started_[i])
                report_.add(items_[i], BatchReport::Status::Skipped, QStringLiteral("interrupted"),
                            0);
        const std::size_t written = done_.load() - failed_.load();
        if (progress_.enabled()) {
            progress_.clearLine();
            std::fprintf(errors_, "%zu of %zu files written, %zu failed, in %s%s\n", written,
                         total(), failed_.load(),
                         local(formatDuration(progress_.elapsed())).constData(),
                         stop_.load() ? " (interrupted)" : "");
        } else if (stop_.load()) {
            std::fprintf(errors_, "kestrix-batch: interrupted after %zu of %zu files\n",
                         done_.load(), total());
        }
        return failed_.load() == 0 && !stop_.load() ? 0 : 1;
    }

private:
    QString processOne(const BatchItem& item, Document& pixels) {
        if (!item.refusal.isEmpty())
            return item.refusal;
        try {
            processFile(item, o_, randomFor(o_, item.place), pixels);
        } catch (const Failure& f) {
            return f.message();
        } catch (const std::bad_alloc&) {
            pixels = Document(); // what it held may be what could not be had twice
            return QStringLiteral("out of memory");
        }
        return {};
    }

    void finish(const BatchItem& item, const QString& error, double seconds) {
        std::lock_guard<std::mutex> lock(outputLock_);
        if (!error.isEmpty()) {
            ++failed_;
            progress_.clearLine();
            std::fprintf(errors_, "kestrix-batch: %s: %s\n", local(item.input).constData(),
                         local(error).constData());
        }
        report_.add(item,
                    error.isEmpty() ? BatchReport::Status::Written : BatchReport::Status::Failed,
                    error, seconds);
        if (++done_ == items_.size()) {
            const std::uint64_t one = 1;
            [[maybe_unused]] const auto n = ::write(finished_, &one, sizeof one);
        }
        progress_.show(done_.load());
    }

    const BatchOptions& o_;
    const std::vector<BatchItem> items_;
    std::vector<char> started_; // each written by the one worker that takes the file
    BatchReport& report_;
    std::FILE* errors_;
    int finished_;
    std::atomic<std::size_t> next_{0};
    std::atomic<std::size_t> done_{0};
    std::atomic<std::size_t> failed_{0};
    std::atomic<bool> stop_{false};
    std::mutex outputLock_;
    Progress progress_;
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

    Run run(o, std::move(items), *report, errors, finished);
    // The workers are tasks of the process's one pool, whose threads the kernels share: however
    // large -j is, no more threads than processors run.
    ThreadPool& pool = ThreadPool::shared();
    const int wanted = o.jobs > 0 ? o.jobs : pool.threadCount();
    const int workers =
        int(std::min<std::size_t>(std::size_t(std::max(1, std::min(wanted, pool.threadCount()))),
                                  std::max<std::size_t>(run.total(), 1)));
    {
        TaskGroup group(pool);
        for (int w = 0; w < workers; ++w)
            group.run([&run] { run.work(); });
        run.showProgress();
        if (run.total() > 0 && stopSignalArrives(signalFd, finished))
            run.stop();
        group.wait();
    }
    ::close(signalFd);
    ::close(finished);
    return run.end();
}

} // namespace kx::batch
