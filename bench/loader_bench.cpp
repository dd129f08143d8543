// LoadPicture beside the work it cannot avoid: a 24 MP JPEG beside Qt's decode of the same file
// alone (the loader's format checks must cost next to nothing), and a BMP beyond Qt's own BMP
// limit, read by our reader, beside a plain read() of the same file.
//
// Peak memory of an Open's load (as the window decodes and adopts the picture) and of
// kestrix-batch's load (into its document's pixels), each in a child process of its own so that
// its peak is its own: beside the picture's 24-bit pixel bytes,
// and beside a child that only fills a buffer of exactly those bytes. Legal pictures that other
// forms make expensive (an RLE picture of only line ends, 40000 x 17000) and small files that
// claim huge pictures (a JPEG of 30000 x 20000, a GIF of 16000 x 16000) are among them, beside
// ordinary large BMP, JPEG, PNG and GIF pictures, and large TIFF and WebP ones. TIFFs of the
// sample formats our own conversion reads (16-bit RGBA in one strip, 32-bit float RGB in tiles,
// 12-bit grey in planes of strips) also beside libtiff's own decode of their samples into one
// buffer. Progressive JPEGs
// (4:2:0, 4:4:4, grey, a photo-like picture, and noise at quality 100 as the worst case) also
// beside libjpeg's decode with its own coefficient arrays, in peak and in time. A GIF frame of
// 65535 x 65535 pixels on a 1 x 1 screen beside a read() of its 2.9 MB.
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <tuple>
#include <vector>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QBuffer>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QImage>
#include <QImageReader>
#include <QImageWriter>
#include <QRandomGenerator>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>
#include <webp/decode.h>

#include <jpeglib.h>
#include <tiffio.h>

#include "JpegFiles.h"
#include "LoadMeasures.h"
#include "Pictures.h"
#include "batch/BatchJob.h"
#include "document/Bmp.h"
#include "document/Document.h"
#include "document/PictureSurface.h"
#include "document/Snapshot.h"
#include "files/Failure.h"
#include "formats/BmpReader.h"
#include "formats/PictureLoader.h"
#include "formats/PictureMemory.h"

namespace {

// The 24 MP picture of the JPEG, PNG and progressive rows.
QImage patternPhoto() {
    QImage photo(6000, 4000, QImage::Format_RGB32);
    for (int y = 0; y < photo.height(); ++y) {
        auto* line = reinterpret_cast<QRgb*>(photo.scanLine(y));
        for (int x = 0; x < photo.width(); ++x)
            line[x] = qRgb((x * 3) & 0xFF, (y * 5) & 0xFF, ((x ^ y) >> 2) & 0xFF);
    }
    return photo;
}

struct Files {
    QTemporaryDir dir;
    QString jpeg, bmp, png, progressive;
    qint64 bmpBytes = 0;

    Files() {
        const QImage photo = patternPhoto();
        jpeg = dir.filePath(QStringLiteral("photo.jpg"));
        photo.save(jpeg, "JPEG", 90);
        progressive = dir.filePath(QStringLiteral("progressive.jpg"));
        QImageWriter writer(progressive, "jpeg");
        writer.setQuality(90);
        writer.setProgressiveScanWrite(true);
        writer.write(photo);
        png = dir.filePath(QStringLiteral("photo.png"));
        photo.save(png, "PNG", 90);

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

void put16(QByteArray& b, int v) {
    b.append(char(v & 0xFF)).append(char(v >> 8 & 0xFF));
}
void put32(QByteArray& b, std::int64_t v) {
    for (int i = 0; i < 4; ++i)
        b.append(char(v >> (8 * i) & 0xFF));
}

QString writeFile(const QTemporaryDir& dir, const char* name, const QByteArray& bytes) {
    const QString path = dir.filePath(QString::fromLatin1(name));
    QFile file(path);
    file.open(QIODevice::WriteOnly);
    file.write(bytes);
    return path;
}

// Legal, 40000 x 17000 at 8 bits, RLE data of nothing but line ends: every pixel unpainted.
QByteArray rleOfLineEnds(int w, int h) {
    QByteArray rle;
    for (int y = 0; y < h; ++y)
        rle.append(char(0)).append(char(0));
    rle.append(char(0)).append(char(1));
    QByteArray file("BM");
    put32(file, 14 + 40 + 1024 + rle.size());
    put32(file, 0);
    put32(file, 14 + 40 + 1024);
    for (std::int64_t v : std::initializer_list<std::int64_t>{40, w, h})
        put32(file, v);
    put16(file, 1);
    put16(file, 8);
    for (std::int64_t v : std::initializer_list<std::int64_t>{1, rle.size(), 2835, 2835, 256, 0})
        put32(file, v);
    for (int i = 0; i < 256; ++i)
        put32(file, i * 0x010101);
    return file + rle;
}

// A 12 KB JPEG whose frame header says 30000 x 20000.
QByteArray jpegClaimingHugeSize() {
    QImage small(400, 300, QImage::Format_RGB32);
    small.fill(qRgb(90, 120, 200));
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    small.save(&buffer, "JPEG", 90);
    const qsizetype sof = bytes.indexOf("\xFF\xC0");
    bytes[sof + 5] = char(20000 >> 8), bytes[sof + 6] = char(20000 & 0xFF);
    bytes[sof + 7] = char(30000 >> 8), bytes[sof + 8] = char(30000 & 0xFF);
    return bytes;
}

// A GIF's screen of `w` x `h` with a table of 4 `colours`, up to the first frame's flags: the
// frame at the top left, `frameW` x `frameH`.
QByteArray gifHead(int w, int h, const QByteArray& colours, int frameW, int frameH) {
    QByteArray gif("GIF89a");
    put16(gif, w);
    put16(gif, h);
    gif.append("\x81\0\0", 3).append(colours).append(',');
    for (int v : {0, 0, frameW, frameH})
        put16(gif, v);
    return gif;
}

// Under 100 bytes: a 16000 x 16000 canvas and frame, six pixels of LZW data (3-bit codes).
QByteArray gifClaimingHugeSize() {
    QByteArray gif = gifHead(16000, 16000, QByteArray(12, '\x7F'), 16000, 16000);
    gif.append("\0\x02\x04\x8C\xB8\x50\x2B\0;", 9);
    return gif;
}

// `gif` up to its frame's code size, then the frame's LZW `data` in sub-blocks and the trailer.
QByteArray finishedGif(QByteArray gif, const QByteArray& data) {
    for (qsizetype at = 0; at < data.size(); at += 255) {
        const QByteArray block = data.mid(at, 255);
        gif.append(char(block.size())).append(block);
    }
    return gif.append('\0').append(';');
}

// A legal 4000 x 3000 GIF: literal 3-bit codes, a clear code before every pair.
QByteArray largeGif(int w, int h) {
    QByteArray gif = gifHead(w, h, QByteArray("\0\0\0\xFF\0\0\0\xFF\0\0\0\xFF", 12), w, h);
    gif.append('\0').append('\x02');
    QByteArray data;
    std::uint32_t bits = 0;
    int count = 0;
    auto code = [&](int c) {
        bits |= std::uint32_t(c) << count;
        for (count += 3; count >= 8; count -= 8, bits >>= 8)
            data.append(char(bits & 0xFF));
    };
    for (std::int64_t i = 0; i < std::int64_t(w) * h; ++i) {
        if (i % 2 == 0)
            code(4);
        code(int((i / 7 + i / w) % 4));
    }
    code(5);
    if (count > 0)
        data.append(char(bits & 0xFF));
    return finishedGif(gif, data);
}

// `picture` as libjpeg writes it, progressive, into the file at `path`.
void writeProgressive(const QString& path, const QImage& picture, kxtest::Layout layout,
                      int quality) {
    const QByteArray bytes = kxtest::writeJpeg(picture.convertToFormat(QImage::Format_RGB888),
                                               layout, kxtest::Progression::Full, quality);
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size())
        std::abort();
}

// Progressive files of the 24 MP pattern (4:4:4 and grey), of a photo-like picture (4:2:0) and
// of noise at quality 100 (4:4:4), the worst content for the decoder's coefficient store. Made
// in a child: what making them takes stays out of the memory the peak children start with.
struct ProgressiveFiles {
    QTemporaryDir dir;
    QString full = dir.filePath(QStringLiteral("444.jpg")),
            grey = dir.filePath(QStringLiteral("grey.jpg")),
            photo = dir.filePath(QStringLiteral("photo.jpg")),
            worst = dir.filePath(QStringLiteral("noise.jpg"));
    ProgressiveFiles() {
        const pid_t pid = ::fork();
        if (pid == 0) {
            const QImage pattern = patternPhoto();
            writeProgressive(full, pattern, kxtest::Layout::Ycc444, 90);
            writeProgressive(grey, pattern, kxtest::Layout::Grey, 90);
            writeProgressive(photo, kxtest::photoLike(6000, 4000), kxtest::Layout::Ycc420, 90);
            writeProgressive(worst, kxtest::noisePicture(4000, 3000), kxtest::Layout::Ycc444, 100);
            ::_exit(0);
        }
        ::waitpid(pid, nullptr, 0);
    }
};

// libjpeg's decode with its own coefficient arrays into a picture of 24-bit rows: the decoder's
// work before its compact store.
void libjpegOwnArrays(const QString& path) {
    QFile file(path);
    file.open(QIODevice::ReadOnly);
    benchmark::DoNotOptimize(kxtest::libjpegDecode(file.readAll()).constBits());
}

// 2.9 MB of LZW codes for the 4.3 G pixels of a 65535 x 65535 interlaced frame of one colour on
// a 1 x 1 screen: after each clear code one pixel, then every string one longer than the last
// (codes 6 to 4094), the longest strings the table can hold.
QByteArray gifFrameBeyondItsScreen() {
    QByteArray gif = gifHead(1, 1, QByteArray(12, '\0'), 65535, 65535);
    gif.append('\x40').append('\x02');
    QByteArray data;
    std::uint32_t bits = 0;
    int count = 0, width = 3, next = 6, prev = -1;
    auto code = [&](int c) {
        bits |= std::uint32_t(c) << count;
        for (count += width; count >= 8; count -= 8, bits >>= 8)
            data.append(char(bits & 0xFF));
        if (c == 4) {
            width = 3, next = 6, prev = -1;
            return;
        }
        if (prev >= 0 && next < 4096)
            ++next;
        prev = c;
        if (next == (1 << width) && width < 12)
            ++width;
    };
    const std::int64_t perClear = std::int64_t(4090) * 4091 / 2;
    for (std::int64_t pixels = 0; pixels < std::int64_t(65535) * 65535; pixels += perClear) {
        code(4);
        code(0);
        for (int c = 6; c < 4095; ++c)
            code(c);
    }
    code(5);
    if (count > 0)
        data.append(char(bits & 0xFF));
    return finishedGif(gif, data);
}

struct PeakFiles {
    QTemporaryDir dir;
    QString rle, jpeg, gif, largeGif, beyondScreen;
    PeakFiles()
        : rle(writeFile(dir, "line-ends.bmp", rleOfLineEnds(40000, 17000))),
          jpeg(writeFile(dir, "claims.jpg", jpegClaimingHugeSize())),
          gif(writeFile(dir, "claims.gif", gifClaimingHugeSize())),
          largeGif(writeFile(dir, "large.gif", ::largeGif(4000, 3000))),
          beyondScreen(writeFile(dir, "beyond.gif", gifFrameBeyondItsScreen())) {}
};

PeakFiles& peakFiles() {
    static PeakFiles f;
    return f;
}

using loadmeasures::childPeak;

// The window's Open: the picture decoded into memory its document can keep (a buffer of its own
// here: the window lends its spare buffer when it has the size) and adopted without a copy, or
// copied in when the decoder did not make it there.
void openAsTheWindowDoes(const QString& path) {
    kx::ByteBuffer rows;
    kx::ProvidedPictureMemory into([&rows](int, int, std::size_t bytes) {
        rows = kx::ByteBuffer(bytes);
        return rows.data();
    });
    QImage picture = kx::LoadPicture(path);
    kx::Document doc;
    const std::size_t bytes =
        std::size_t(kx::paddedRowBytes(picture.width())) * std::size_t(picture.height());
    if (into.holds(picture) && bytes <= rows.size()) {
        const int width = picture.width(), height = picture.height();
        picture = QImage();
        rows.shrink(bytes);
        kx::adoptPicture(doc, rows, width, height);
    } else {
        // The picture may lie in `rows`, which are kept until it has been copied in.
        const QImage flat = kx::surfaceImage(picture, Qt::white);
        picture = QImage();
        kx::takePicture(doc, flat);
    }
    benchmark::DoNotOptimize(doc.pixels.data());
}

// peak_ratio: (peak - a child that does nothing) / the picture's 24-bit pixel bytes; batch_ratio:
// the same for kestrix-batch's load into its document's pixels; fill_ratio: the same for a child
// that fills exactly those bytes; opened: 1 when the load succeeded. With a `yardstick` (a
// library's own decode of the same file), the counter `name`: the same for it.
void reportPeak(benchmark::State& state, const QString& path, std::int64_t w, std::int64_t h,
                const std::function<void()>& yardstick = {}, const char* name = "") {
    const double pixelBytes = double(kx::paddedRowBytes(w) * h);
    double idle = 0, peak = 0, batchPeak = 0, fill = 0, library = 0;
    bool opened = false;
    for (auto _ : state) {
        idle = childPeak([] {}).first;
        std::tie(peak, opened) = childPeak([&] { openAsTheWindowDoes(path); });
        batchPeak = childPeak([&] {
                        kx::Document doc;
                        kx::batch::loadInto(doc, path);
                    }).first;
        fill = childPeak([&] {
                   std::vector<char> bytes(std::size_t(pixelBytes), 1);
                   benchmark::DoNotOptimize(bytes.data());
               }).first;
        if (yardstick)
            library = childPeak(yardstick).first;
    }
    if (yardstick)
        state.counters[name] = (library - idle) / pixelBytes;
    state.counters["pixel_MB"] = pixelBytes / 1e6;
    state.counters["peak_MB"] = (peak - idle) / 1e6;
    state.counters["peak_ratio"] = (peak - idle) / pixelBytes;
    state.counters["batch_ratio"] = (batchPeak - idle) / pixelBytes;
    state.counters["fill_ratio"] = (fill - idle) / pixelBytes;
    state.counters["opened"] = opened ? 1 : 0;
}

// The same beside libjpeg's decode with its own coefficient arrays.
void reportProgressivePeak(benchmark::State& state, const QString& path, std::int64_t w,
                           std::int64_t h) {
    reportPeak(
        state, path, w, h, [&] { libjpegOwnArrays(path); }, "libjpeg_ratio");
}

Files& files() {
    static Files f;
    return f;
}

ProgressiveFiles& progressiveFiles() {
    static ProgressiveFiles f;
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

void BM_LoadPictureJpegProgressive(benchmark::State& state) {
    for (auto _ : state) {
        QImage image = kx::LoadPicture(files().progressive);
        benchmark::DoNotOptimize(image.constBits());
    }
}

void BM_LibjpegOwnArraysJpegProgressive(benchmark::State& state) {
    for (auto _ : state)
        libjpegOwnArrays(files().progressive);
}

// The whole file at `path` into `buffer`, by read().
void plainRead(const QString& path, std::vector<char>& buffer) {
    const int fd = ::open(path.toLocal8Bit().constData(), O_RDONLY);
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

void BM_PlainReadLargeBmp(benchmark::State& state) {
    std::vector<char> buffer(std::size_t(files().bmpBytes));
    for (auto _ : state)
        plainRead(files().bmp, buffer);
    state.SetBytesProcessed(state.iterations() * files().bmpBytes);
}

void BM_LoadPictureLargeBmp(benchmark::State& state) {
    for (auto _ : state) {
        QImage image = kx::LoadPicture(files().bmp);
        benchmark::DoNotOptimize(image.constBits());
    }
    state.SetBytesProcessed(state.iterations() * files().bmpBytes);
}

// A GIF frame of billions of pixels on a tiny screen costs the time of its codes, beside a
// read() of its bytes.
void BM_PlainReadGifFrameBeyondItsScreen(benchmark::State& state) {
    const QString& path = peakFiles().beyondScreen;
    std::vector<char> buffer(std::size_t(QFileInfo(path).size()));
    for (auto _ : state)
        plainRead(path, buffer);
    state.SetBytesProcessed(state.iterations() * qint64(buffer.size()));
}

void BM_LoadPictureGifFrameBeyondItsScreen(benchmark::State& state) {
    const QString& path = peakFiles().beyondScreen;
    for (auto _ : state) {
        QImage image = kx::LoadPicture(path);
        benchmark::DoNotOptimize(image.constBits());
    }
    state.SetBytesProcessed(state.iterations() * QFileInfo(path).size());
}

void BM_PeakRleOfLineEnds(benchmark::State& state) {
    reportPeak(state, peakFiles().rle, 40000, 17000);
}
void BM_PeakJpegClaimingHugeSize(benchmark::State& state) {
    reportPeak(state, peakFiles().jpeg, 30000, 20000);
}
void BM_PeakGifClaimingHugeSize(benchmark::State& state) {
    reportPeak(state, peakFiles().gif, 16000, 16000);
}
void BM_PeakLargeBmp(benchmark::State& state) {
    reportPeak(state, files().bmp, 16400, 16400);
}
void BM_PeakJpeg(benchmark::State& state) {
    reportPeak(state, files().jpeg, 6000, 4000);
}
// A progressive JPEG's scans refine the whole picture in turn: every coefficient is kept until
// the last scan (libjpeg's own arrays: 2 bytes a sample).
void BM_PeakJpegProgressive(benchmark::State& state) {
    reportProgressivePeak(state, files().progressive, 6000, 4000);
}
void BM_PeakJpegProgressive444(benchmark::State& state) {
    reportProgressivePeak(state, progressiveFiles().full, 6000, 4000);
}
void BM_PeakJpegProgressiveGrey(benchmark::State& state) {
    reportProgressivePeak(state, progressiveFiles().grey, 6000, 4000);
}
void BM_PeakJpegProgressivePhotoLike(benchmark::State& state) {
    reportProgressivePeak(state, progressiveFiles().photo, 6000, 4000);
}
// Noise at quality 100: the file itself is nearly as large as the picture's pixels.
void BM_PeakJpegProgressiveNoise(benchmark::State& state) {
    reportProgressivePeak(state, progressiveFiles().worst, 4000, 3000);
}
void BM_PeakPng(benchmark::State& state) {
    reportPeak(state, files().png, 6000, 4000);
}
void BM_PeakGif(benchmark::State& state) {
    reportPeak(state, peakFiles().largeGif, 4000, 3000);
}

// 6000 x 4000 TIFF and WebP pictures as Qt's writers make them: TIFF uncompressed and LZW (read
// strip by strip into the picture), WebP lossy and lossless, opaque and with alpha (decoded into
// the picture; libwebp holds a 4-byte copy of a whole lossless picture, and a lossy picture's
// whole alpha, while it decodes: the rows below measure that floor).
struct RasterFiles {
    QTemporaryDir dir;
    QString tiff, tiffLzw, webpLossy, webpLossless, webpLossyAlpha, webpLosslessAlpha;
    RasterFiles() {
        QImage photo(6000, 4000, QImage::Format_RGB32);
        for (int y = 0; y < photo.height(); ++y) {
            auto* line = reinterpret_cast<QRgb*>(photo.scanLine(y));
            for (int x = 0; x < photo.width(); ++x)
                line[x] = qRgb((x * 3) & 0xFF, (y * 5) & 0xFF, ((x ^ y) >> 2) & 0xFF);
        }
        auto write = [&](const char* name, const char* format, int quality, int compression) {
            const QString path = dir.filePath(QString::fromLatin1(name));
            QImageWriter writer(path, format);
            writer.setQuality(quality);
            writer.setCompression(compression);
            writer.write(photo);
            return path;
        };
        tiff = write("photo.tif", "tiff", -1, 0);
        tiffLzw = write("photo-lzw.tif", "tiff", -1, 1);
        webpLossy = write("photo.webp", "webp", 80, 0);
        webpLossless = write("photo-lossless.webp", "webp", 101, 0);
        // Alpha that varies across the picture, composited over the surface's background.
        for (int y = 0; y < photo.height(); ++y) {
            auto* line = reinterpret_cast<QRgb*>(photo.scanLine(y));
            for (int x = 0; x < photo.width(); ++x)
                line[x] = (line[x] & 0xFFFFFF) | std::uint32_t((x + y) & 0xFF) << 24;
        }
        photo.reinterpretAsFormat(QImage::Format_ARGB32);
        webpLossyAlpha = write("photo-alpha.webp", "webp", 80, 0);
        webpLosslessAlpha = write("photo-alpha-lossless.webp", "webp", 101, 0);
    }
};

RasterFiles& rasterFiles() {
    static RasterFiles f;
    return f;
}

// 4000 x 3000 TIFFs written with libtiff in the layouts libtiff's RGBA reader refuses, made in
// a child as the progressive files are.
struct TiffSampleFiles {
    QTemporaryDir dir;
    QString rgba16 = dir.filePath(QStringLiteral("rgba16.tif")),
            float32 = dir.filePath(QStringLiteral("float32.tif")),
            grey12 = dir.filePath(QStringLiteral("grey12.tif"));
    static constexpr int kWidth = 4000, kHeight = 3000;
    TiffSampleFiles() {
        const pid_t pid = ::fork();
        if (pid == 0) {
            write(rgba16, 16, 4, SAMPLEFORMAT_UINT, false, false, kHeight);
            write(float32, 32, 3, SAMPLEFORMAT_IEEEFP, true, false, 0);
            write(grey12, 12, 2, SAMPLEFORMAT_UINT, false, true, 64);
            ::_exit(0);
        }
        ::waitpid(pid, nullptr, 0);
    }
    // Samples running through their range: floats through 0..1, integers through every value.
    static void write(const QString& path, int bits, int samples, int format, bool tiled,
                      bool planes, int rowsPerStrip) {
        TIFF* tiff = TIFFOpen(QFile::encodeName(path).constData(), "w");
        TIFFSetField(tiff, TIFFTAG_IMAGEWIDTH, kWidth);
        TIFFSetField(tiff, TIFFTAG_IMAGELENGTH, kHeight);
        TIFFSetField(tiff, TIFFTAG_BITSPERSAMPLE, bits);
        TIFFSetField(tiff, TIFFTAG_SAMPLESPERPIXEL, samples);
        TIFFSetField(tiff, TIFFTAG_SAMPLEFORMAT, format);
        TIFFSetField(tiff, TIFFTAG_PHOTOMETRIC,
                     samples >= 3 ? PHOTOMETRIC_RGB : PHOTOMETRIC_MINISBLACK);
        TIFFSetField(tiff, TIFFTAG_PLANARCONFIG,
                     planes ? PLANARCONFIG_SEPARATE : PLANARCONFIG_CONTIG);
        TIFFSetField(tiff, TIFFTAG_COMPRESSION, COMPRESSION_LZW);
        if (samples == 4 || samples == 2) {
            const std::uint16_t extra[] = {EXTRASAMPLE_ASSOCALPHA};
            TIFFSetField(tiff, TIFFTAG_EXTRASAMPLES, 1, extra);
        }
        const int planeCount = planes ? samples : 1, perPixel = planes ? 1 : samples;
        if (tiled) {
            TIFFSetField(tiff, TIFFTAG_TILEWIDTH, 256);
            TIFFSetField(tiff, TIFFTAG_TILELENGTH, 256);
            std::vector<float> tile(std::size_t(256) * 256 * std::size_t(perPixel));
            for (int y = 0; y < kHeight; y += 256)
                for (int x = 0; x < kWidth; x += 256) {
                    for (std::size_t i = 0; i < tile.size(); ++i)
                        tile[i] = float((x + y + int(i)) % 1000) / 999;
                    TIFFWriteTile(tiff, tile.data(), std::uint32_t(x), std::uint32_t(y), 0, 0);
                }
        } else {
            TIFFSetField(tiff, TIFFTAG_ROWSPERSTRIP, rowsPerStrip);
            const std::size_t rowBytes = std::size_t(TIFFScanlineSize64(tiff));
            std::vector<std::uint8_t> row(rowBytes);
            for (int p = 0; p < planeCount; ++p)
                for (int y = 0; y < kHeight; ++y) {
                    for (std::size_t i = 0; i < rowBytes; ++i)
                        row[i] = std::uint8_t(i * 7 + std::size_t(y) * 3 + std::size_t(p));
                    TIFFWriteScanline(tiff, row.data(), std::uint32_t(y), std::uint16_t(p));
                }
        }
        TIFFClose(tiff);
    }
};

TiffSampleFiles& tiffSampleFiles() {
    static TiffSampleFiles f;
    return f;
}

// libtiff's own decode of every strip or tile into one buffer of the picture's samples: what a
// reader that keeps the samples before converting them holds.
void libtiffSamples(const QString& path) {
    TIFF* tiff = TIFFOpen(QFile::encodeName(path).constData(), "r");
    const bool tiled = TIFFIsTiled(tiff) != 0;
    const std::uint32_t count = tiled ? TIFFNumberOfTiles(tiff) : TIFFNumberOfStrips(tiff);
    const std::size_t size = std::size_t(tiled ? TIFFTileSize64(tiff) : TIFFStripSize64(tiff));
    std::vector<std::uint8_t> samples(size * count);
    for (std::uint32_t i = 0; i < count; ++i)
        if ((tiled ? TIFFReadEncodedTile(tiff, i, samples.data() + i * size, tmsize_t(size))
                   : TIFFReadEncodedStrip(tiff, i, samples.data() + i * size, tmsize_t(size))) < 0)
            std::abort();
    benchmark::DoNotOptimize(samples.data());
    TIFFClose(tiff);
}

// The load's peak beside libtiff's own decode's (libtiff_ratio), both over the 24-bit pixel bytes.
void reportTiffPeak(benchmark::State& state, const QString& path) {
    reportPeak(
        state, path, TiffSampleFiles::kWidth, TiffSampleFiles::kHeight,
        [&] { libtiffSamples(path); }, "libtiff_ratio");
}
void BM_PeakTiffRgba16OneStrip(benchmark::State& state) {
    reportTiffPeak(state, tiffSampleFiles().rgba16);
}
void BM_PeakTiffFloat32Tiles(benchmark::State& state) {
    reportTiffPeak(state, tiffSampleFiles().float32);
}
void BM_PeakTiffGrey12InPlanes(benchmark::State& state) {
    reportTiffPeak(state, tiffSampleFiles().grey12);
}
// The time of the same loads beside libtiff's own decode of the samples alone.
void BM_LoadPictureTiffFloat32Tiles(benchmark::State& state) {
    for (auto _ : state)
        benchmark::DoNotOptimize(kx::LoadPicture(tiffSampleFiles().float32).constBits());
}
void BM_LibtiffSamplesTiffFloat32Tiles(benchmark::State& state) {
    for (auto _ : state)
        libtiffSamples(tiffSampleFiles().float32);
}

void BM_PeakTiff(benchmark::State& state) {
    reportPeak(state, rasterFiles().tiff, 6000, 4000);
}
void BM_PeakTiffLzw(benchmark::State& state) {
    reportPeak(state, rasterFiles().tiffLzw, 6000, 4000);
}
void BM_PeakWebpLossy(benchmark::State& state) {
    reportPeak(state, rasterFiles().webpLossy, 6000, 4000);
}
void BM_PeakWebpLossless(benchmark::State& state) {
    reportPeak(state, rasterFiles().webpLossless, 6000, 4000);
}
void BM_PeakWebpLossyAlpha(benchmark::State& state) {
    reportPeak(state, rasterFiles().webpLossyAlpha, 6000, 4000);
}
void BM_PeakWebpLosslessAlpha(benchmark::State& state) {
    reportPeak(state, rasterFiles().webpLosslessAlpha, 6000, 4000);
}
// libwebp's own decode of the same file into memory it allocates (the file read whole, as small
// as it is), 3 bytes a pixel for an opaque picture and 4 with alpha: the floor of such a load,
// where libwebp holds a copy of the whole picture or its alpha while it decodes.
void reportLibwebpPeak(benchmark::State& state, const QString& path, bool alpha) {
    const double pixelBytes = double(kx::paddedRowBytes(6000) * 4000);
    double idle = 0, peak = 0;
    for (auto _ : state) {
        idle = childPeak([] {}).first;
        peak = childPeak([&] {
                   QFile file(path);
                   file.open(QIODevice::ReadOnly);
                   const QByteArray bytes = file.readAll();
                   const auto* data = reinterpret_cast<const std::uint8_t*>(bytes.constData());
                   int w = 0, h = 0;
                   std::uint8_t* pixels =
                       alpha ? WebPDecodeBGRA(data, std::size_t(bytes.size()), &w, &h)
                             : WebPDecodeBGR(data, std::size_t(bytes.size()), &w, &h);
                   benchmark::DoNotOptimize(pixels);
                   WebPFree(pixels);
               }).first;
    }
    state.counters["file_MB"] = double(QFileInfo(path).size()) / 1e6;
    state.counters["peak_ratio"] = (peak - idle) / pixelBytes;
}
void BM_PeakWebpLosslessLibwebpAlone(benchmark::State& state) {
    reportLibwebpPeak(state, rasterFiles().webpLossless, false);
}
void BM_PeakWebpLossyAlphaLibwebpAlone(benchmark::State& state) {
    reportLibwebpPeak(state, rasterFiles().webpLossyAlpha, true);
}
void BM_PeakWebpLosslessAlphaLibwebpAlone(benchmark::State& state) {
    reportLibwebpPeak(state, rasterFiles().webpLosslessAlpha, true);
}

// The BMP road: forms Qt's reader reads exactly, at 4 MP (the most it was once given), through
// our reader and through Qt's, each until the surface holds the picture, beside a plain read()
// of the same file.
struct BmpRoadFiles {
    QTemporaryDir dir;
    std::vector<QString> paths; // indexed by the benchmark's first argument
    BmpRoadFiles() {
        const QImage photo = patternPhoto().copy(0, 0, 2048, 2048);
        const QImage forms[] = {photo.convertToFormat(QImage::Format_Mono),
                                photo.convertToFormat(QImage::Format_Indexed8),
                                photo.convertToFormat(QImage::Format_RGB888)};
        for (const QImage& form : forms) {
            paths.push_back(dir.filePath(QString::number(paths.size()) + ".bmp"));
            form.save(paths.back(), "BMP");
        }
    }
};
BmpRoadFiles& bmpRoadFiles() {
    static BmpRoadFiles f;
    return f;
}
const char* const kBmpRoadForms[] = {"1-bit", "8-bit", "24-bit"};

void BM_BmpRoad(benchmark::State& state) {
    const QString& path = bmpRoadFiles().paths[std::size_t(state.range(0))];
    const int road = int(state.range(1)); // 0 ours, 1 Qt's, 2 plain read()
    state.SetLabel(std::string(kBmpRoadForms[state.range(0)]) + (road == 0   ? " our reader"
                                                                 : road == 1 ? " Qt's reader"
                                                                             : " read()"));
    const qint64 bytes = QFileInfo(path).size();
    std::vector<char> buffer(static_cast<std::size_t>(bytes));
    for (auto _ : state) {
        QFile file(path);
        file.open(QIODevice::ReadOnly | QIODevice::Unbuffered);
        if (road == 2) {
            benchmark::DoNotOptimize(file.read(buffer.data(), bytes));
            continue;
        }
        kx::PictureSurface surface;
        if (road == 0) {
            surface.setPicture(kx::decodeBmp(file, kx::readBmpLayout(file), Qt::white));
        } else {
            QImageReader reader(&file, "bmp");
            surface.setPicture(reader.read());
        }
        benchmark::DoNotOptimize(surface.image().constBits());
    }
    state.SetBytesProcessed(state.iterations() * bytes);
}

} // namespace

BENCHMARK(BM_PeakRleOfLineEnds)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PeakJpegClaimingHugeSize)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PeakGifClaimingHugeSize)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PeakLargeBmp)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PeakJpeg)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PeakJpegProgressive)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PeakJpegProgressive444)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PeakJpegProgressiveGrey)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PeakJpegProgressivePhotoLike)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PeakJpegProgressiveNoise)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PeakPng)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PeakGif)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PeakTiff)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PeakTiffLzw)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PeakTiffRgba16OneStrip)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PeakTiffFloat32Tiles)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PeakTiffGrey12InPlanes)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LibtiffSamplesTiffFloat32Tiles)->Unit(benchmark::kMillisecond)->MinTime(1);
BENCHMARK(BM_LoadPictureTiffFloat32Tiles)->Unit(benchmark::kMillisecond)->MinTime(1);
BENCHMARK(BM_PeakWebpLossy)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PeakWebpLossless)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PeakWebpLossyAlpha)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PeakWebpLosslessAlpha)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PeakWebpLosslessLibwebpAlone)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PeakWebpLossyAlphaLibwebpAlone)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PeakWebpLosslessAlphaLibwebpAlone)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_QtDecodeJpegAlone)->Unit(benchmark::kMillisecond)->MinTime(2);
BENCHMARK(BM_LoadPictureJpeg)->Unit(benchmark::kMillisecond)->MinTime(2);
BENCHMARK(BM_LibjpegOwnArraysJpegProgressive)->Unit(benchmark::kMillisecond)->MinTime(2);
BENCHMARK(BM_LoadPictureJpegProgressive)->Unit(benchmark::kMillisecond)->MinTime(2);
BENCHMARK(BM_PlainReadLargeBmp)->Unit(benchmark::kMillisecond)->MinTime(2);
BENCHMARK(BM_LoadPictureLargeBmp)->Unit(benchmark::kMillisecond)->MinTime(2);
BENCHMARK(BM_BmpRoad)
    ->ArgsProduct({{0, 1, 2}, {0, 1, 2}})
    ->Unit(benchmark::kMillisecond)
    ->MinTime(1);
BENCHMARK(BM_PlainReadGifFrameBeyondItsScreen)->Unit(benchmark::kMillisecond)->MinTime(2);
BENCHMARK(BM_LoadPictureGifFrameBeyondItsScreen)->Unit(benchmark::kMillisecond)->MinTime(2);

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    files();
    progressiveFiles();
    tiffSampleFiles();
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
