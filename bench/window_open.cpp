// Open as the user waits for it in the real window: from the command to the painted picture of a
// 24 MP JPEG, PNG and uncompressed TIFF, beside the library's own decode of the same file into a
// fresh buffer in the same run (x_decode: the means' ratio; min_x_decode: the best runs' ratio).
// Snapshot 0 is written behind the screen; the step ends when the picture is on the X server.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <vector>

#include <jpeglib.h>
#include <png.h>
#include <tiffio.h>

#include <benchmark/benchmark.h>

#include <QFile>
#include <QImage>
#include <QTemporaryDir>

#include "commands/FileCommands.h"
#include "commands/HistoryCommands.h"
#include "window_bench.h"

namespace {

using kxbench::BenchWindow;
using kxbench::Clock;
using kxbench::secondsSince;
using kxbench::timeStep;

constexpr int kWidth = 6000;
constexpr int kHeight = 4000;

struct Files {
    Files() {
        const QImage image = kxbench::texturedPhoto(kWidth, kHeight);
        if (!image.save(jpeg, "JPEG", 90) || !image.save(png, "PNG") || !image.save(tiff, "TIFF"))
            qFatal("cannot write the pictures");
        kxbench::writeSmallPicture(small);
        window = std::make_unique<BenchWindow>(dir.filePath(QStringLiteral("window")));
        kxbench::closeAtEnd([this] { window.reset(); });
    }
    QTemporaryDir dir;
    QString jpeg = dir.filePath(QStringLiteral("photo.jpg"));
    QString png = dir.filePath(QStringLiteral("photo.png"));
    QString tiff = dir.filePath(QStringLiteral("photo.tif"));
    QString small = dir.filePath(QStringLiteral("small.bmp"));
    std::unique_ptr<BenchWindow> window;
};

Files& files() {
    static Files f;
    return f;
}

// Each library's decode alone, as a light viewer does it: the file into a buffer of its own.
void libjpegDecode(const QString& path) {
    std::FILE* in = std::fopen(QFile::encodeName(path).constData(), "rb");
    jpeg_decompress_struct info{};
    jpeg_error_mgr error{};
    info.err = jpeg_std_error(&error);
    jpeg_create_decompress(&info);
    jpeg_stdio_src(&info, in);
    jpeg_read_header(&info, TRUE);
    info.out_color_space = JCS_EXT_BGR;
    jpeg_start_decompress(&info);
    const std::size_t stride = std::size_t(info.output_width) * 3;
    std::unique_ptr<JSAMPLE[]> pixels(new JSAMPLE[stride * info.output_height]);
    while (info.output_scanline < info.output_height) {
        JSAMPROW row = pixels.get() + stride * info.output_scanline;
        jpeg_read_scanlines(&info, &row, 1);
    }
    jpeg_finish_decompress(&info);
    jpeg_destroy_decompress(&info);
    std::fclose(in);
    benchmark::DoNotOptimize(pixels.get());
}

void libpngDecode(const QString& path) {
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_file(&image, QFile::encodeName(path).constData()))
        std::abort();
    image.format = PNG_FORMAT_BGR;
    std::unique_ptr<png_byte[]> pixels(new png_byte[PNG_IMAGE_SIZE(image)]);
    if (!png_image_finish_read(&image, nullptr, pixels.get(), 0, nullptr))
        std::abort();
    benchmark::DoNotOptimize(pixels.get());
}

void libtiffDecode(const QString& path) {
    TIFF* tiff = TIFFOpen(QFile::encodeName(path).constData(), "r");
    const std::uint32_t strips = TIFFNumberOfStrips(tiff);
    const tmsize_t size = TIFFStripSize(tiff);
    std::unique_ptr<std::uint8_t[]> pixels(new std::uint8_t[std::size_t(size) * strips]);
    for (std::uint32_t i = 0; i < strips; ++i)
        if (TIFFReadEncodedStrip(tiff, i, pixels.get() + std::size_t(size) * i, size) < 0)
            std::abort();
    TIFFClose(tiff);
    benchmark::DoNotOptimize(pixels.get());
}

// Alternates the library's decode and the window's Open of the same file, from a small picture
// on the screen to the large one painted.
void openBesideDecode(benchmark::State& state, const QString& path,
                      void (*decode)(const QString&)) {
    Files& f = files();
    kx::Workspace& ws = f.window->window().workspace();
    double open = 0, bare = 0, bestOpen = 1e9, bestBare = 1e9;
    int count = 0;
    for (auto _ : state) {
        const Clock::time_point begin = Clock::now();
        decode(path);
        const double decoded = secondsSince(begin);
        f.window->doc().isModified = false;
        kx::OpenFile(ws, f.small);
        f.window->paint();
        const double seconds = timeStep(
            *f.window, [&] { kx::OpenFile(ws, path); },
            [&] { return f.window->doc().imageWidth == kWidth; });
        state.SetIterationTime(seconds);
        open += seconds;
        bare += decoded;
        bestOpen = std::min(bestOpen, seconds);
        bestBare = std::min(bestBare, decoded);
        ++count;
        // The next round starts from a settled history, as a user's next Open would.
        while (ws.history.hasPendingWrite())
            kx::settleHistory(ws);
    }
    state.counters["x_decode"] = open / bare;
    state.counters["min_x_decode"] = bestOpen / bestBare;
    state.counters["decode_ms"] = bare / count * 1e3;
}

void BM_OpenJpeg(benchmark::State& state) {
    openBesideDecode(state, files().jpeg, libjpegDecode);
}
void BM_OpenPng(benchmark::State& state) {
    openBesideDecode(state, files().png, libpngDecode);
}
void BM_OpenTiff(benchmark::State& state) {
    openBesideDecode(state, files().tiff, libtiffDecode);
}
BENCHMARK(BM_OpenJpeg)->Iterations(7)->Unit(benchmark::kMillisecond)->UseManualTime();
BENCHMARK(BM_OpenPng)->Iterations(7)->Unit(benchmark::kMillisecond)->UseManualTime();
BENCHMARK(BM_OpenTiff)->Iterations(7)->Unit(benchmark::kMillisecond)->UseManualTime();

} // namespace
