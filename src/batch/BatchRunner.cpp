#include "batch/BatchRunner.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <memory>
#include <system_error>
#include <thread>
#include <vector>

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <QSet>

#include "batch/BatchFiles.h"
#include "batch/BatchInputs.h"
#include "batch/BatchJob.h"
#include "batch/BatchReport.h"
#include "batch/BatchRun.h"
#include "files/Failure.h"
#include "files/NativeName.h"
#include "files/TemporaryFile.h"
#include "filters/ThreadPool.h"

namespace kx::batch {
namespace {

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
    if (o.outputFolder.isEmpty() || o.outputFolder == QLatin1String(kStandardStream) ||
        isFolder(o.outputFolder))
        return;
    const QString shown = shownName(o.outputFolder);
    if (pathExists(o.outputFolder)) {
        // Asked again: tasks of one job array started together make the folder at one moment.
        if (isFolder(o.outputFolder))
            return;
        throw Failure(QStringLiteral("%1: not a folder").arg(shown));
    }
    // A dry run says what would be written, the folder too, and makes nothing.
    if (!o.makeOutputFolder)
        throw Failure(QStringLiteral("%1: no such folder (--mkdir creates it)").arg(shown));
    if (!o.dryRun && !makeFolders(o.outputFolder))
        throw Failure(
            QStringLiteral("%1: cannot create the folder: %2").arg(shown, systemCause(errno)));
}

// What a run would write, one "INPUT -> OUTPUT" line each on standard output, and why the
// others would fail on `errors`; returns the exit status the run would have.
int dryRun(const BatchOptions& o, const std::vector<BatchItem>& items, std::FILE* errors) {
    int status = 0;
    for (const BatchItem& item : items) {
        bool skipped = false;
        QString refusal = item.refusal;
        if (refusal.isEmpty())
            refusal = checkExisting(item, o, skipped);
        if (!refusal.isEmpty()) {
            std::fprintf(errors, "kestrix-batch: %s: %s\n",
                         local(shownName(item.input)).constData(), local(refusal).constData());
            status = 1;
        } else if (!skipped) {
            std::printf("%s -> %s\n", local(shownName(item.input)).constData(),
                        local(shownName(item.output)).constData());
        }
    }
    if (std::fflush(stdout) != 0 || std::ferror(stdout) != 0) {
        std::fprintf(errors, "kestrix-batch: standard output: %s\n",
                     local(systemCause(errno)).constData());
        status = 1;
    }
    return status;
}

// Stops `run` on a stop signal. A file still being read has nothing on disk yet, and its reader
// may take long (a hostile metafile): the process then ends without waiting for it.
void endOnStop(Run& run) {
    if (run.stop())
        ::_exit(run.end());
}

// The run of a single worker on the calling thread, while a thread of its own waits for a stop
// signal. Whichever of the two comes first ends the run: the worker once its files are done, so
// that it need not wake the other to return; the watcher once a signal has come, which ends the
// process at once while a file is being read, and otherwise leaves the end to the worker after
// the file in hand. The watcher's side outlives the run, for a signal that comes later still.
int runHere(Run& run, int signalFd, int finished) {
    enum : int { Open, EndedByWorker, EndedByWatcher };
    const auto ending = std::make_shared<std::atomic<int>>(Open);
    std::thread watcher;
    try {
        watcher = std::thread([&run, ending, signalFd, finished] {
            if (!stopSignalArrives(signalFd, finished))
                return;
            int open = Open;
            if (ending->compare_exchange_strong(open, EndedByWatcher))
                endOnStop(run);
        });
    } catch (const std::system_error&) {
        // No thread to spare: the files are done all the same, deaf to the stop signals.
    }
    run.showProgress();
    run.work(0);
    int open = Open;
    if (ending->compare_exchange_strong(open, EndedByWorker)) {
        if (watcher.joinable())
            watcher.detach();
    } else {
        watcher.join(); // its stop() has returned: nothing was being read
    }
    return run.end();
}

// Temporary files that a run killed outright (SIGKILL, a power cut) left in the output folders
// are removed where this run writes; those of live writers stay.
void removeLeftoversOfEarlierRuns(const std::vector<BatchItem>& items) {
    QSet<QString> folders;
    for (const BatchItem& item : items)
        if (item.refusal.isEmpty() && item.target != QLatin1String(kStandardStream))
            folders.insert(folderOf(item.target));
    for (const QString& folder : folders)
        removeStaleTemporaryFiles(folder);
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

int runBatch(const BatchOptions& o, std::FILE* errors,
             const std::function<void()>& startGuiPlatform) {
    std::vector<BatchItem> items;
    std::unique_ptr<BatchReport> report;
    try {
        prepareOutputFolder(o);
        items = collectItems(o);
        if (o.dryRun)
            return dryRun(o, items, errors);
        report = std::make_unique<BatchReport>(o.reportPath);
    } catch (const Failure& f) {
        std::fprintf(errors, "kestrix-batch: %s\n", local(f.message()).constData());
        return 1;
    }
    removeLeftoversOfEarlierRuns(items);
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
    // One worker is the calling thread itself: a small picture is done before another thread
    // could have been started and woken for it, let alone twice.
    if (workers == 1) {
        const int status = runHere(run, signalFd, finished);
        ::close(signalFd);
        ::close(finished);
        return status;
    }
    {
        TaskGroup group(pool);
        for (int w = 0; w < workers; ++w)
            group.run([&run, w] { run.work(std::size_t(w)); });
        run.showProgress();
        if (run.total() > 0 && stopSignalArrives(signalFd, finished))
            endOnStop(run);
        group.wait();
    }
    ::close(signalFd);
    ::close(finished);
    return run.end();
}

} // namespace kx::batch
