// LoadPicture beside the work it cannot avoid: a 24 MP JPEG beside Qt's decode of the same file
// alone (the loader's format checks must cost next to nothing), and a BMP beyond Qt's own BMP
// limit, read by our reader, beside a plain read() of the same file.
#include <cstring>
#include <memory>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

#include <QFile>
#include <QGuiApplication>
#include <QImage>
#include <QImageReader>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include "io/PictureLoader.h"

namespace {

struct Files {
    QTemporaryDir dir;
    QString jpeg, bmp;
    qint64 bmpBytes = 0;

    Files() {
        QImage photo(6000, 4000, QImage::Format_RGB32);
        for (int y = 0; y < photo.height(); ++y) {
            auto* line = reinterpret_cast<QRgb*>(photo.scanLine(y));
            for (int x = 0; x < photo.width(); ++x)
                line[x] = qRgb((x * 3) & 0xFF, (y * 5) & 0xFF, ((x ^ y) >> 2) & 0xFF);
        }
        jpeg = dir.filePath(QStringLiteral("photo.jpg"));
        photo.save(jpeg, "JPEG", 90);

        // 16400 x 16400 at 8 bits: just beyond the 16384 x 16384 pixels Qt's reader takes.
        const int side = 16400, stride = (side + 3) / 4 * 4;
        bmp = dir.filePath(QStringLiteral("large.bmp"));
        QFile file(bmp);
        file.open(QIODevice::WriteOnly);
        QByteArray head(54 + 1024, 0);
        auto put32 = [&](int at, std::uint32_t v) {
            std::memcpy(head.data() + at, &v, 4);
        };
        head[0] = 'B', head[1] = 'M';
        bmpBytes = head.size() + qint64(stride) * side;
        put32(2, std::uint32_t(bmpBytes));
        put32(10, std::uint32_t(head.size()));
        put32(14, 40);
        put32(18, side);
        put32(22, side);
        head[26] = 1, head[28] = 8;
        for (int i = 0; i < 256; ++i)
            put32(54 + 4 * i, std::uint32_t(i * 0x010101));
        file.write(head);
        QByteArray row(stride, 0);
        for (int y = 0; y < side; ++y) {
            for (int x = 0; x < side; ++x)
                row[x] = char((x + y) & 0xFF);
            file.write(row);
        }
    }
};

Files& files() {
    static Files f;
    return f;
}

void BM_QtDecodeJpegAlone(benchmark::State& state) {
    for (auto _ : state) {
        QImageReader reader(files().jpeg);
        reader.setAutoTransform(true);
        QImage image = reader.read();
        benchmark::DoNotOptimize(image.constBits());
    }
}

void BM_LoadPictureJpeg(benchmark::State& state) {
    for (auto _ : state) {
        QImage image = kx::LoadPicture(files().jpeg);
        benchmark::DoNotOptimize(image.constBits());
    }
}

void BM_PlainReadLargeBmp(benchmark::State& state) {
    std::vector<char> buffer(std::size_t(files().bmpBytes));
    for (auto _ : state) {
        const int fd = ::open(files().bmp.toLocal8Bit().constData(), O_RDONLY);
        std::size_t done = 0;
        while (done < buffer.size()) {
            const ssize_t n = ::read(fd, buffer.data() + done, buffer.size() - done);
            if (n <= 0)
                break;
            done += std::size_t(n);
        }
        ::close(fd);
        benchmark::DoNotOptimize(buffer.data());
    }
    state.SetBytesProcessed(state.iterations() * files().bmpBytes);
}

void BM_LoadPictureLargeBmp(benchmark::State& state) {
    for (auto _ : state) {
        QImage image = kx::LoadPicture(files().bmp);
        benchmark::DoNotOptimize(image.constBits());
    }
    state.SetBytesProcessed(state.iterations() * files().bmpBytes);
}

} // namespace

BENCHMARK(BM_QtDecodeJpegAlone)->Unit(benchmark::kMillisecond)->MinTime(2);
BENCHMARK(BM_LoadPictureJpeg)->Unit(benchmark::kMillisecond)->MinTime(2);
BENCHMARK(BM_PlainReadLargeBmp)->Unit(benchmark::kMillisecond)->MinTime(2);
BENCHMARK(BM_LoadPictureLargeBmp)->Unit(benchmark::kMillisecond)->MinTime(2);

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    files();
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
