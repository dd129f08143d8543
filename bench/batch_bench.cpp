// 100 photos of 12 MP through kestrix-batch's runner in this process, -j = the pool's threads,
// once with the kernels splitting their bands over the pool as they do in the program and once
// with the kernels held to one thread each: the pool must make the first no slower. Outputs go
// to memory (/dev/shm where it exists) so that the disk does not decide the figures.
//   bench_batch [--benchmark_min_time=...]     KX_BATCH_FILES=N changes the number of files
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <random>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include "batch/BatchOptions.h"
#include "batch/BatchRunner.h"
#include "filters/Parallel.h"
#include "filters/ThreadPool.h"

using namespace kx;

namespace {

int fileCount() {
    const char* n = std::getenv("KX_BATCH_FILES");
    return n != nullptr ? std::max(1, std::atoi(n)) : 100;
}

// A photo-like 4000 x 3000 JPEG at quality 90 (smooth shapes and a sensor's grain), copied
// under as many names as the run takes.
struct Photos {
    QTemporaryDir dir{QDir("/dev/shm").exists() ? QStringLiteral("/dev/shm/kx-bench-XXXXXX")
                                                : QDir::tempPath() + "/kx-bench-XXXXXX"};
    QStringList files;
    Photos() {
        QImage photo(4000, 3000, QImage::Format_RGB888);
        std::mt19937 noise(7);
        std::normal_distribution<double> grain(0, 12);
        for (int y = 0; y < photo.height(); ++y) {
            uchar* p = photo.scanLine(y);
            for (int x = 0; x < photo.width(); ++x, p += 3) {
                const double base[3] = {128 + 100 * std::sin(x / 400.0),
                                        90 + 80 * std::cos(y / 300.0),
                                        60 + 50 * std::sin((x + y) / 700.0)};
                for (int c = 0; c < 3; ++c)
                    p[c] = uchar(std::clamp(base[c] + grain(noise), 0.0, 255.0));
            }
        }
        const QString first = dir.filePath("p000.jpg");
        photo.save(first, "jpeg", 90);
        files << first;
        for (int i = 1; i < fileCount(); ++i) {
            files << dir.filePath(QStringLiteral("p%1.jpg").arg(i, 3, 10, QChar('0')));
            QFile::copy(first, files.last());
        }
    }
};

Photos& photos() {
    static Photos p;
    return p;
}

void runFiles(benchmark::State& state, const QStringList& ops, int kernelThreadCount) {
    Photos& in = photos();
    batch::BatchOptions o;
    for (const QString& op : ops)
        o.steps.push_back(*batch::parseStep(op));
    o.files = in.files;
    o.overwrite = true;
    o.jobs = ThreadPool::shared().threadCount();
    QTemporaryDir out{in.dir.filePath("out-XXXXXX")};
    o.outputFolder = out.path();
    setKernelThreads(kernelThreadCount);
    std::FILE* quiet = std::fopen("/dev/null", "w");
    for (auto _ : state)
        if (batch::runBatch(o, quiet, [] {}) != 0)
            state.SkipWithError("a file failed");
    std::fclose(quiet);
    setKernelThreads(0);
    state.counters["files/s"] =
        benchmark::Counter(double(in.files.size()), benchmark::Counter::kIsIterationInvariantRate);
    state.SetLabel(kernelThreadCount == 1 ? "kernels on one thread" : "kernels on the pool");
}

void perPixel(benchmark::State& state) {
    runFiles(state, {"gray", "sepia"}, int(state.range(0)));
}
void neighbourhood(benchmark::State& state) {
    runFiles(state, {"soft", "sharp"}, int(state.range(0)));
}

} // namespace

// 0: the kernels' default (every thread of the pool); 1: held to one thread.
BENCHMARK(perPixel)
    ->Arg(0)
    ->Arg(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(1)
    ->Repetitions(5)
    ->ReportAggregatesOnly(true);
BENCHMARK(neighbourhood)
    ->Arg(0)
    ->Arg(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(1)
    ->Repetitions(5)
    ->ReportAggregatesOnly(true);

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
