#include "batch/BatchRunner.h"

#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <QFileInfo>
#include <QHash>

#include "batch/BatchJob.h"
#include "document/Failure.h"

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

int runBatch(const BatchOptions& o, std::FILE* errors) {
    const std::size_t total = std::size_t(o.files.size());
    std::vector<QString> outputs(total);
    std::vector<QString> refused(total);
    QHash<QString, QString> claimed; // output path -> the input that writes it
    for (std::size_t i = 0; i < total; ++i) {
        outputs[i] = outputPathFor(o.files[qsizetype(i)], o.outputFolder);
        const QString key = QFileInfo(outputs[i]).absoluteFilePath();
        if (claimed.contains(key))
            refused[i] = QStringLiteral("same output %1 as %2").arg(outputs[i], claimed[key]);
        else
            claimed.insert(key, o.files[qsizetype(i)]);
    }
    if (!o.outputFolder.isEmpty() && !QFileInfo(o.outputFolder).isDir()) {
        std::fprintf(errors, "kestrix-batch: %s: not a folder\n",
                     o.outputFolder.toLocal8Bit().constData());
        return 1;
    }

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

    std::atomic<std::size_t> next{0};
    std::atomic<std::size_t> done{0};
    std::atomic<std::size_t> failed{0};
    std::atomic<bool> stop{false};
    std::mutex outputLock;
    Progress progress(errors, total);

    auto worker = [&] {
        for (;;) {
            if (stop.load())
                return;
            const std::size_t i = next.fetch_add(1);
            if (i >= total)
                return;
            const QString& input = o.files[qsizetype(i)];
            QString error = refused[i];
            if (error.isEmpty()) {
                try {
                    processFile(input, outputs[i], o.steps, randomFor(o, i), o.overwrite);
                } catch (const Failure& f) {
                    error = f.message();
                } catch (const std::bad_alloc&) {
                    error = QStringLiteral("out of memory");
                }
            }
            std::lock_guard<std::mutex> lock(outputLock);
            if (!error.isEmpty()) {
                ++failed;
                progress.clearLine();
                std::fprintf(errors, "kestrix-batch: %s: %s\n", input.toLocal8Bit().constData(),
                             error.toLocal8Bit().constData());
            }
            if (++done == total) {
                const std::uint64_t one = 1;
                [[maybe_unused]] const auto n = ::write(finished, &one, sizeof one);
            }
            progress.show(done.load());
        }
    };

    const int jobs = o.jobs > 0 ? o.jobs : int(std::max(1u, std::thread::hardware_concurrency()));
    std::vector<std::thread> pool;
    for (int j = 0; j < std::min<int>(jobs, int(std::max<std::size_t>(total, 1))); ++j)
        pool.emplace_back(worker);
    {
        std::lock_guard<std::mutex> lock(outputLock);
        progress.show(0);
    }
    if (total > 0 && stopSignalArrives(signalFd, finished))
        stop = true;
    for (std::thread& t : pool)
        t.join();
    ::close(signalFd);
    ::close(finished);

    const std::size_t written = done.load() - failed.load();
    if (progress.enabled()) {
        progress.clearLine();
        std::fprintf(errors, "%zu of %zu files written, %zu failed, in %s%s\n", written, total,
                     failed.load(), formatDuration(progress.elapsed()).toLocal8Bit().constData(),
                     stop.load() ? " (interrupted)" : "");
    } else if (stop.load()) {
        std::fprintf(errors, "kestrix-batch: interrupted after %zu of %zu files\n", done.load(),
                     total);
    }
    return failed.load() == 0 && !stop.load() ? 0 : 1;
}

} // namespace kx::batch
