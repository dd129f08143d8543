/*
 * Takes a list of inputs through processFile() on one or more workers and keeps account of the
 * outcomes. Each work() call draws files from a shared counter, gives each a Worker that tracks
 * its phase, memory and time, and passes the outcome to finish(), which records it under the
 * output lock. stop() makes workers give up at the next file or phase, and end(), called last,
 * reports what was left over and yields the exit status.
 */
#include "batch/BatchRun.h"

#include <algorithm>
#include <utility>

#include <unistd.h>

#include "files/Failure.h"
#include "files/NativeName.h"

namespace kx::batch {
namespace {

// Each file's generators depend only on the seed, the file's place in the list and the step's
// place in the chain, so -j never changes the bytes.
RandomForStep randomFor(const BatchOptions& o, std::size_t fileIndex) {
    // fileIndex is the item's place, not its index in items_. The returned functions capture by
    // value, as they outlive this call.
    if (!o.seed)
        return [](std::size_t) {
            return SplitMix64::fromClock();
        };
    const std::uint64_t fileSeed = SplitMix64::mix(*o.seed + SplitMix64::kGamma * (fileIndex + 1));
    return [fileSeed](std::size_t step) {
        return SplitMix64(SplitMix64::mix(fileSeed + SplitMix64::kGamma * (step + 1)));
    };
}

QByteArray local(const QString& s) {
    return s.toLocal8Bit();
}

Failure interrupted() {
    return Failure(QStringLiteral("interrupted"));
}

} // namespace

// The sizes come from items_, not from the parameter, which has been moved from; this relies on
// items_ being declared before started_ and finished_.
Run::Run(const BatchOptions& o, std::vector<BatchItem> items, BatchReport& report,
         std::FILE* errors, int finished, int workers)
    : o_(o), items_(std::move(items)), started_(items_.size()), finished_(items_.size()),
      report_(report), errors_(errors), finishedFd_(finished),
      progress_(errors, items_.size(), !o.quiet),
      budget_(o.memoryBudget > 0 ? o.memoryBudget : defaultMemoryBudget()),
      phases_(std::size_t(workers), Idle) {}

void Run::work(std::size_t worker) {
    KeptBuffer kept;
    for (;;) {
        if (stop_.load())
            break;
        // Each index is handed out once. With 3 files and 2 workers the counter gives 0 to 4, and
        // the draws 3 and 4 end the two loops.
        const std::size_t i = next_.fetch_add(1);
        if (i >= items_.size())
            break;
        started_[i] = 1;
        Worker control(*this, worker, kept);
        bool skipped = false;
        const QString error = processOne(items_[i], kept.doc, control, skipped);
        // Must precede finish(), which reads the end time set here; the memory is also returned
        // before any wait for the output lock.
        control.done();
        finish(i, error, skipped, control);
    }
    kept.doc = Document();
    budget_.release(std::exchange(kept.reserved, 0));
}

void Run::showProgress() {
    std::lock_guard<std::mutex> lock(outputLock_);
    progress_.show(0);
}

bool Run::stop() {
    {
        // Taking the phase lock closes a gap with enter(): a worker has either entered its phase
        // already, and is waited for below, or it sees the flag and throws.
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

int Run::end() {
    std::lock_guard<std::mutex> lock(outputLock_);
    // From here on finish() returns at once, so a late worker cannot write to the closed report.
    ended_ = true;
    for (std::size_t i = 0; i < items_.size(); ++i) {
        if (!started_[i]) {
            report_.add(items_[i], BatchReport::Status::Skipped, QStringLiteral("interrupted"), 0,
                        0);
        } else if (!finished_[i]) {
            // A file begun but not finished counts as failed, while one never started is only
            // listed as skipped and enters no count.
            ++failed_;
            report_.add(items_[i], BatchReport::Status::Failed, QStringLiteral("interrupted"), 0,
                        0);
        }
    }
    summary();
    const QString reportFailure = report_.close();
    if (!reportFailure.isEmpty())
        std::fprintf(errors_, "kestrix-batch: %s\n", local(reportFailure).constData());
    // endOnStop() leaves through _exit(), which does not flush stdio buffers, so it is done here.
    std::fflush(nullptr);
    return failed_ == 0 && !stop_.load() && reportFailure.isEmpty() ? 0 : 1;
}

Run::Worker::Worker(Run& run, std::size_t index, KeptBuffer& kept)
    : run_(run), index_(index), kept_(kept), began_(Clock::now()), held_(kept.reserved) {}

void Run::Worker::enter(Phase phase) {
    std::lock_guard<std::mutex> lock(run_.phaseLock_);
    if (run_.stop_.load() && phase != Phase::Reading)
        throw interrupted();
    run_.phases_[index_] = int(phase);
}

void Run::Worker::reserve(std::int64_t bytes) {
    // The kept buffer serves this picture when it is large enough, so only the rest is asked
    // for. A worker that has to wait holds nothing while it waits: at -j 64 with room for one
    // picture, the 63 waiting would otherwise keep a buffer each.
    if (!run_.budget_.tryReserve(std::max<std::int64_t>(0, bytes - held_))) {
        run_.budget_.release(std::exchange(held_, 0));
        kept_.doc = Document();
        kept_.reserved = 0;
        if (!run_.budget_.reserve(bytes))
            throw interrupted();
    }
    held_ = std::max(held_, bytes);
    began_ = Clock::now(); // the file's time is its work, not its wait for memory
}

void Run::Worker::done() {
    ended_ = Clock::now(); // before the memory goes to the next file
    if (kept_.doc.pixels.size() > kKeptBufferBytes)
        kept_.doc = Document();
    // Only what the buffer really occupies stays reserved: with 150 MB held and a 40 MB buffer,
    // 110 MB go back.
    kept_.reserved = std::min(held_, std::int64_t(kept_.doc.pixels.size()));
    run_.budget_.release(held_ - kept_.reserved);
    held_ = 0;
    {
        std::lock_guard<std::mutex> lock(run_.phaseLock_);
        run_.phases_[index_] = Idle;
    }
    run_.phaseChanged_.notify_all();
}

double Run::Worker::began() const {
    return std::chrono::duration<double>(began_ - run_.progress_.startTime()).count();
}

double Run::Worker::seconds() const {
    return std::chrono::duration<double>(ended_ - began_).count();
}

QString Run::processOne(const BatchItem& item, Document& pixels, Worker& control, bool& skipped) {
    if (!item.refusal.isEmpty())
        return item.refusal;
    try {
        skipped = processFile(item, o_, randomFor(o_, item.place), pixels, control) ==
                  FileOutcome::Skipped;
    } catch (const Failure& f) {
        return f.message();
    } catch (const std::bad_alloc&) {
        pixels = Document(); // what it held may be what could not be had twice
        return QStringLiteral("out of memory");
    }
    return {};
}

void Run::finish(std::size_t i, const QString& error, bool skipped, const Worker& control) {
    const BatchItem& item = items_[i];
    std::lock_guard<std::mutex> lock(outputLock_);
    // The run has been summed up already, and this file was listed as interrupted.
    if (ended_)
        return;
    finished_[i] = 1;
    BatchReport::Status status = BatchReport::Status::Written;
    if (!error.isEmpty()) {
        ++failed_;
        status = BatchReport::Status::Failed;
        // Otherwise the message would be appended to the progress line.
        progress_.clearLine();
        std::fprintf(errors_, "kestrix-batch: %s: %s\n", local(shownName(item.input)).constData(),
                     local(error).constData());
    } else if (skipped) {
        ++skipped_;
        status = BatchReport::Status::Skipped;
    } else {
        ++written_;
    }
    report_.add(item, status, skipped ? QStringLiteral("exists") : error, control.seconds(),
                control.began());
    if (++done_ == items_.size()) {
        // An eventfd takes a 64-bit count, and a nonzero one wakes the poll in
        // stopSignalArrives(). With no files this is never reached, so runBatch() checks total()
        // before waiting.
        const std::uint64_t one = 1;
        [[maybe_unused]] const auto n = ::write(finishedFd_, &one, sizeof one);
    }
    progress_.show(done_);
}

void Run::summary() {
    if (progress_.enabled()) {
        progress_.clearLine();
        // After a stop the three counts can add up to less than the total: of 10 files with 4
        // written and 1 abandoned, 5 appear in none of them.
        std::fprintf(errors_, "%zu of %zu files written, %zu skipped, %zu failed, in %s%s\n",
                     written_, total(), skipped_, failed_,
                     local(formatDuration(progress_.elapsed())).constData(),
                     stop_.load() ? " (interrupted)" : "");
    } else if (stop_.load()) {
        std::fprintf(errors_, "kestrix-batch: interrupted after %zu of %zu files\n", done_,
                     total());
    }
}

} // namespace kx::batch
