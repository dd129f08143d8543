// The shared corpus of real TIFF and GIF files through LoadPicture, beside libtiff's own RGBA
// reader on the same TIFFs in the same run: how many come out exact against ImageMagick's
// pictures (within 1 for samples wider than 8 bits and alpha, 3 for JPEG; files ImageMagick is
// wrong on are listed in tests/formats/tst_rastercorpus.cpp), how many damaged ones are refused,
// the total, median and slowest time, and the worst peak of one file's load beside its 24-bit
// pixel bytes (the bar: 3 x those bytes + 64 MB).
//   bench_raster_corpus [--benchmark_filter=...]
#include <algorithm>
#include <vector>

#include <benchmark/benchmark.h>
#include <tiffio.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QHash>

#include "LoadMeasures.h"
#include "RasterCorpus.h"
#include "document/Bmp.h"
#include "document/ByteBuffer.h"
#include "files/Failure.h"
#include "formats/PictureLoader.h"

namespace {

const QString kCorpus = QStringLiteral(KX_RASTER_CORPUS);

bool exact(const QImage& actual, const QImage& expected, int tolerance) {
    if (actual.size() != expected.size())
        return false;
    const QImage a = actual.convertToFormat(QImage::Format_RGB32),
                 e = expected.convertToFormat(QImage::Format_RGB32);
    for (int y = 0; y < a.height(); ++y)
        for (int x = 0; x < a.width(); ++x) {
            const QRgb p = a.pixel(x, y), q = e.pixel(x, y);
            if (std::max({std::abs(qRed(p) - qRed(q)), std::abs(qGreen(p) - qGreen(q)),
                          std::abs(qBlue(p) - qBlue(q))}) > tolerance)
                return false;
        }
    return true;
}

void BM_RasterCorpusThroughLoadPicture(benchmark::State& state) {
    const std::vector<rastercorpus::File> files = rastercorpus::files(kCorpus);
    if (files.empty()) {
        state.SkipWithError("the shared raster corpus is not on this machine");
        return;
    }
    double good = 0, exactCount = 0, damaged = 0, refused = 0;
    std::vector<double> times;
    for (auto _ : state) {
        good = exactCount = damaged = refused = 0;
        times.clear();
        for (const rastercorpus::File& f : files) {
            const QImage image = loadmeasures::timedLoad(f.path, times);
            if (f.status == "ok") {
                ++good;
                exactCount += !image.isNull() &&
                              exact(image, QImage(f.reference), rastercorpus::toleranceOf(f.path));
            } else if (f.status == "fail") {
                ++damaged;
                refused += image.isNull();
            }
        }
    }
    loadmeasures::reportTimes(state, times);
    state.counters["files"] = double(files.size());
    state.counters["ok_files"] = good;
    state.counters["ok_exact"] = exactCount;
    state.counters["damaged"] = damaged;
    state.counters["damaged_refused"] = refused;
}

// libtiff's own RGBA reader on every TIFF of the corpus it reads, into a buffer of its own.
void BM_LibtiffRgbaReadsTheSameTiffs(benchmark::State& state) {
    const std::vector<rastercorpus::File> files = rastercorpus::files(kCorpus, {"tiff"});
    TIFFSetErrorHandler(nullptr);
    TIFFSetWarningHandler(nullptr);
    double read = 0;
    for (auto _ : state) {
        read = 0;
        for (const rastercorpus::File& f : files) {
            TIFF* tiff = TIFFOpen(QFile::encodeName(f.path).constData(), "r");
            if (tiff == nullptr)
                continue;
            std::uint32_t w = 0, h = 0;
            TIFFGetField(tiff, TIFFTAG_IMAGEWIDTH, &w);
            TIFFGetField(tiff, TIFFTAG_IMAGELENGTH, &h);
            if (std::uint64_t(w) * h <= (std::uint64_t(1) << 28)) {
                std::vector<std::uint32_t> raster(std::size_t(w) * h);
                read += TIFFReadRGBAImageOriented(tiff, w, h, raster.data(), ORIENTATION_TOPLEFT,
                                                  0) != 0;
            }
            TIFFClose(tiff);
        }
    }
    state.counters["files"] = double(files.size());
    state.counters["read"] = read;
}

// Each file's load in a child of its own: the worst (peak - an idle child) over the picture's
// 24-bit pixel bytes among pictures of 8 MB or more, and the worst peak beyond 3 x those bytes +
// 64 MB among all (0: none over).
void BM_RasterCorpusPeaks(benchmark::State& state) {
    const std::vector<rastercorpus::File> files = rastercorpus::files(kCorpus);
    double worstRatio = 0, worstOver = 0;
    // The memory kept for a next picture, freed: a child inherits the parent's pages.
    const auto freeKept = [](std::size_t bytes) {
        std::size_t capacity = 0;
        void* kept = kx::takeKeptPictureMemory(bytes, capacity);
        kx::freePictureMemory(kept, capacity);
    };
    for (auto _ : state) {
        for (const rastercorpus::File& f : files) {
            QImage image;
            try {
                image = kx::LoadPicture(f.path);
            } catch (const kx::Failure&) {
                continue;
            }
            const double pixelBytes = double(kx::paddedRowBytes(image.width()) * image.height());
            image = QImage();
            // Its memory, kept here for a next picture, would be counted in the child's peak; and
            // an idle child beside each, as the parent's own pages grow and shrink with the loads.
            freeKept(std::size_t(pixelBytes));
            const double idle = loadmeasures::childPeak([] {}).first;
            const double peak =
                loadmeasures::childPeak([&] { kx::LoadPicture(f.path); }).first - idle;
            if (pixelBytes >= 8e6) // below, the process's own pages outweigh the picture
                worstRatio = std::max(worstRatio, peak / pixelBytes);
            worstOver = std::max(worstOver, peak - (3 * pixelBytes + 64e6));
        }
    }
    state.counters["worst_peak_ratio"] = worstRatio;
    state.counters["worst_over_bar_MB"] = std::max(worstOver, 0.0) / 1e6;
}

} // namespace

// The peaks first: a heap the other loads grew and left resident would take a child's
// allocations without any new page.
BENCHMARK(BM_RasterCorpusPeaks)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RasterCorpusThroughLoadPicture)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LibtiffRgbaReadsTheSameTiffs)->Iterations(1)->Unit(benchmark::kMillisecond);

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    kx::setPictureAllocationLimit();
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
