// Painting the visible part of a 24 MP picture in a 1920 x 1080 viewport, as one scroll step
// repaints it, beside a memcpy of that region's bytes in the same run.
#include <cstring>
#include <vector>

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QImage>
#include <QPainter>

#include "app/PictureBox.h"
#include "document/PictureSurface.h"

namespace {

constexpr int kPictureWidth = 6000;
constexpr int kPictureHeight = 4000;
constexpr int kViewWidth = 1920;
constexpr int kViewHeight = 1080;
// Somewhere in the middle of the picture, as after some scrolling.
const QRect kVisible(1733, 1211, kViewWidth, kViewHeight);

QImage photo(QImage::Format format) {
    QImage image(kPictureWidth, kPictureHeight, QImage::Format_RGB32);
    for (int y = 0; y < image.height(); ++y) {
        auto* line = reinterpret_cast<QRgb*>(image.scanLine(y));
        for (int x = 0; x < image.width(); ++x)
            line[x] = qRgb(x * 7 + y, x ^ y, y * 3 + x / 5);
    }
    return image.convertToFormat(format);
}

QImage screen() {
    return QImage(kViewWidth, kViewHeight, QImage::Format_RGB32);
}

void BM_MemcpyVisibleRegion(benchmark::State& state) {
    const QImage source = photo(QImage::Format_RGB32);
    QImage target = screen();
    const std::size_t rowBytes = std::size_t(kViewWidth) * 4;
    for (auto _ : state) {
        for (int y = 0; y < kViewHeight; ++y)
            std::memcpy(target.scanLine(y),
                        source.constScanLine(kVisible.y() + y) + kVisible.x() * 4, rowBytes);
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(std::int64_t(state.iterations()) * kViewWidth * kViewHeight * 4);
}
BENCHMARK(BM_MemcpyVisibleRegion)->Unit(benchmark::kMillisecond)->UseRealTime();

void drawRegion(benchmark::State& state, QImage::Format format) {
    const QImage source = photo(format);
    QImage target = screen();
    for (auto _ : state) {
        QPainter painter(&target);
        painter.drawImage(QPoint(0, 0), source, kVisible);
        painter.end();
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(std::int64_t(state.iterations()) * kViewWidth * kViewHeight * 4);
}

// The surface's own 24-bit rows, painted as they are.
void BM_DrawFromSurfaceFormat(benchmark::State& state) {
    drawRegion(state, QImage::Format_BGR888);
}
BENCHMARK(BM_DrawFromSurfaceFormat)->Unit(benchmark::kMillisecond)->UseRealTime();

// The form picDoc keeps to paint from.
void BM_DrawFromShownFormat(benchmark::State& state) {
    drawRegion(state, kx::PictureBox::kShownFormat);
}
BENCHMARK(BM_DrawFromShownFormat)->Unit(benchmark::kMillisecond)->UseRealTime();

// The other way to show the Document's bottom-up rows: the visible part's rows as they lie,
// drawn through a painter that turns them over (picDoc converts the part and turns it over in
// place instead).
void BM_DrawThroughFlip(benchmark::State& state) {
    const QImage rows = photo(QImage::Format_BGR888).mirrored(false, true);
    QImage target = screen();
    const int first = kPictureHeight - 1 - kVisible.bottom();
    for (auto _ : state) {
        const QImage upsideDown(rows.constScanLine(first) + qsizetype(kVisible.x()) * 3, kViewWidth,
                                kViewHeight, rows.bytesPerLine(), QImage::Format_BGR888);
        QPainter painter(&target);
        painter.setTransform(QTransform(1, 0, 0, -1, 0, kViewHeight));
        painter.drawImage(QPoint(0, 0), upsideDown);
        painter.end();
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(std::int64_t(state.iterations()) * kViewWidth * kViewHeight * 4);
}
BENCHMARK(BM_DrawThroughFlip)->Unit(benchmark::kMillisecond)->UseRealTime();

// picDoc itself: its paint event for the visible region, into an offscreen image.
void BM_PictureBoxPaint(benchmark::State& state) {
    kx::PictureSurface surface;
    surface.setPicture(photo(QImage::Format_RGB32));
    kx::PictureBox box(surface);
    box.refreshFromSurface();
    QImage target = screen();
    for (auto _ : state) {
        box.render(&target, QPoint(0, 0), QRegion(kVisible), QWidget::RenderFlags());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(std::int64_t(state.iterations()) * kViewWidth * kViewHeight * 4);
}
BENCHMARK(BM_PictureBoxPaint)->Unit(benchmark::kMillisecond)->UseRealTime();

// What keeping the shown form costs once per change of the picture (each edit, undo and redo).
void BM_RefreshWholePicture(benchmark::State& state) {
    kx::PictureSurface surface;
    surface.setPicture(photo(QImage::Format_RGB32));
    kx::PictureBox box(surface);
    for (auto _ : state) {
        box.refreshFromSurface();
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(std::int64_t(state.iterations()) * kPictureWidth * kPictureHeight * 4);
}
BENCHMARK(BM_RefreshWholePicture)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
