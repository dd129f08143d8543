#pragma once

#include <cstdio>

#include <QString>

#include "batch/BatchInputs.h"

namespace kx::batch {

// The --report file: one JSON object a line for each input (input, output, status, reason, time
// and start), written as soon as the input is done, so that a pipeline can follow it while the
// run goes on. Every write is checked: a report that could not be written whole fails the run.
class BatchReport {
public:
    enum class Status { Written, Failed, Skipped };

    // "-" is standard output, an empty path no report at all. Throws Failure.
    explicit BatchReport(const QString& path);
    ~BatchReport();
    BatchReport(const BatchReport&) = delete;
    BatchReport& operator=(const BatchReport&) = delete;

    // Not thread-safe: the caller holds the run's output lock.
    // `seconds` spent on the file from `start` seconds after the run began.
    void add(const BatchItem& item, Status status, const QString& reason, double seconds,
             double start);
    // Flushes and closes the report; the message for the first write that failed, if one did.
    QString close();

private:
    void failed(int err);

    QString path_;
    std::FILE* file_ = nullptr;
    bool owned_ = false;
    int error_ = 0; // errno of the first write that failed
};

} // namespace kx::batch
