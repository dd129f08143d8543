#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <mutex>
#include <vector>

#include <QString>

#include "batch/BatchInputs.h"
#include "batch/BatchJob.h"
#include "batch/BatchOptions.h"
#include "batch/BatchReport.h"
#include "batch/MemoryBudget.h"
#include "batch/Progress.h"

namespace kx::batch {

// The files of one run, shared by its workers; the output lock guards the error stream, the
// progress line and the report, the phase lock what the workers are doing.
class Run {
public:
    using Phase = FileControl::Phase;

    // `finished` is written to once every file is done; `workers` is how many call work().
    Run(const BatchOptions& o, std::vector<BatchItem> items, BatchReport& report, std::FILE* errors,
        int finished, int workers);

    std::size_t total() const { return items_.size(); }
    // Worker number `worker` takes files until none is left or the run stops.
    void work(std::size_t worker);
    void showProgress();

    // No new file starts, a waiting one gives up; the files being read are abandoned, those being
    // processed stop at the next operation, those being written are finished. Returns true when
    // some file is still being read: the caller ends the process rather than wait for the reader.
    bool stop();

    // The report's lines for the files left out or abandoned, the summary; returns the exit
    // status (1 too when the report could not be written). Once called, workers still reading
    // report nothing more.
    int end();

private:
    static constexpr int Idle = -1;
    // A buffer for a larger picture is not kept for the next one.
    static constexpr std::size_t kKeptBufferBytes = std::size_t(256) << 20;

    // A worker's buffer, carried from one file to the next, and the part of the budget it stays
    // counted in: a worker between files holds memory the others must see.
    struct KeptBuffer {
        Document doc;
        std::int64_t reserved = 0;
    };

    // One worker's side of FileControl for one file: its phase, its memory, its clock.
    class Worker : public FileControl {
    public:
        Worker(Run& run, std::size_t index, KeptBuffer& kept);
        void enter(Phase phase) override;
        void reserve(std::int64_t bytes) override;
        void done();            // the file is over: all but the kept buffer is released
        double began() const;   // seconds after the run began
        double seconds() const; // from began() to done()

    private:
        Run& run_;
        std::size_t index_;
        KeptBuffer& kept_;
        Clock::time_point began_, ended_;
        std::int64_t held_ = 0; // the kept buffer's reservation included
    };

    // The failure's reason, empty when the output was written or skipped (`skipped`).
    QString processOne(const BatchItem& item, Document& pixels, Worker& control, bool& skipped);
    void finish(std::size_t i, const QString& error, bool skipped, const Worker& control);
    void summary();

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
    std::size_t skipped_ = 0;
    std::size_t failed_ = 0;
    bool ended_ = false;
    Progress progress_;
    MemoryBudget budget_;
    std::mutex phaseLock_; // guards phases_
    std::condition_variable phaseChanged_;
    std::vector<int> phases_; // Idle or a Phase, for each worker
};

} // namespace kx::batch
