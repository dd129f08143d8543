#include "batch/BatchStream.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <optional>

#include "batch/InputFile.h"
#include "filters/ThreadPool.h"
#include "formats/ColourProfile.h"
#include "formats/JpegRows.h"
#include "formats/PictureFormats.h"
#include "formats/PngRows.h"

namespace kx::batch {

struct StreamedPicture::Input {
    std::unique_ptr<InputFile> owned;
    InputFile& file;
    std::unique_ptr<JpegRows> jpeg;
    std::unique_ptr<PngRows> png;

    explicit Input(std::unique_ptr<InputFile>& taken) : owned(std::move(taken)), file(*owned) {}
    int width() const { return jpeg ? jpeg->width() : png->width(); }
    int height() const { return jpeg ? jpeg->height() : png->height(); }
    // The next `count` rows, top-down, blue, green, red: what the whole picture's decode gives
    // them, a PNG's transparency over white as there.
    void read(std::uint8_t* const* rows, int count) {
        if (jpeg)
            jpeg->read(rows, count);
        else
            png->readOver(rows, count, qRgb(255, 255, 255));
    }
};

namespace {

// One band of a streamed picture with the rows around it that the chain reaches: bottom-up, as
// the whole picture lies, for the flat passes read +-rowStride as the rows above and below; fill
// bytes 0, as the decode leaves them and every step ends.
struct Window {
    Document doc;
    std::int32_t top = 0, end = 0;         // the band's rows, [top, end) from the picture's top
    std::int32_t windowTop = 0, count = 0; // the rows the window holds, from windowTop on
    std::uint8_t* at(std::int32_t y) {
        return doc.pixels.data() +
               std::size_t(count - 1 - (y - windowTop)) * std::size_t(doc.rowStride);
    }
};

// Rows of a band by default: some megabytes, enough for the kernels to share over the pool.
constexpr std::int64_t kBandBytes = std::int64_t(4) << 20;

// What a writer holds beside the bands, in bytes: the pieces on their way to the file (and a
// TIFF's strip offsets and counts), or the encoder's own memory for the whole picture.
std::int64_t writerBytes(const Encoding& e, std::int64_t width, std::int64_t height) {
    constexpr std::int64_t kPieces = std::int64_t(2) << 20;
    if (const int perPixel = encoderBytesPerPixel(e))
        return width * height * perPixel;
    return kPieces + height * 16;
}

// The rows a band reaches across its edges through the chain; nothing when the work is not
// streamed. A band goes through the chain as a picture of its own, with this many more rows on
// each side than it gives: after k steps only the rows within their summed reach of a cut edge
// differ from the whole picture's, and the picture's own edges are the window's own there.
std::optional<std::int32_t> streamedHalo(const std::vector<Step>& steps, const Encoding& encoding) {
    if (encoding.format == OutputFormat::Bmp)
        return std::nullopt;
    std::int32_t halo = 0;
    for (const Step& step : steps) {
        const int reach = step.operation->reach;
        if (reach == kWholePicture)
            return std::nullopt;
        halo += reach;
    }
    return halo;
}

} // namespace

std::unique_ptr<StreamedPicture>
StreamedPicture::open(const QString& path, const std::vector<Step>& steps,
                      const RandomForStep& randomFor, const Encoding& encoding,
                      const std::function<void(std::int64_t bytes)>& reserve,
                      std::int32_t bandRows) {
    if (!streamedHalo(steps, encoding))
        return nullptr;
    auto file = std::make_unique<InputFile>(path);
    return open(file, steps, randomFor, encoding, reserve, bandRows);
}

std::unique_ptr<StreamedPicture>
StreamedPicture::open(std::unique_ptr<InputFile>& file, const std::vector<Step>& steps,
                      const RandomForStep& randomFor, const Encoding& encoding,
                      const std::function<void(std::int64_t bytes)>& reserve,
                      std::int32_t bandRows) {
    const std::optional<std::int32_t> reach = streamedHalo(steps, encoding);
    if (!reach)
        return nullptr;
    const std::int32_t halo = *reach;
    const QByteArray& bytes = file->bytes();
    std::unique_ptr<JpegRows> jpeg;
    std::unique_ptr<PngRows> png;
    switch (sniffPicture(bytes.left(64))) {
    case PictureKind::Jpeg:
        jpeg = JpegRows::open(bytes);
        if (!jpeg)
            return nullptr;
        break;
    case PictureKind::Png:
        // Read, not mapped: a PNG's image data is as large as a good part of the picture, and
        // the pages of a mapping stay in the process's memory once read.
        png = std::make_unique<PngRows>(file->device());
        if (png->interlaced())
            return nullptr;
        break;
    default:
        return nullptr;
    }
    auto input = std::make_unique<Input>(file);
    input->jpeg = std::move(jpeg);
    input->png = std::move(png);
    const std::int64_t width = input->width(), height = input->height();
    const std::int64_t stride = std::int64_t(paddedRowBytes(std::int32_t(width)));
    if (bandRows <= 0)
        bandRows = std::int32_t(std::clamp<std::int64_t>(kBandBytes / stride, 16, 4096));
    // At least two bands, so that the two windows together hold no more than the picture would.
    bandRows = std::clamp(bandRows, 1, std::max(std::int32_t(height + 1) / 2, 1));
    const auto windowRows = std::int32_t(
        std::min<std::int64_t>(bandRows + 2 * halo, std::max<std::int64_t>(height, 1)));
    const std::int32_t carryRows = std::min(2 * halo, windowRows);
    // The two windows and the carried rows, and the writer's.
    if (reserve)
        reserve(std::int64_t(bytes.size()) + writerBytes(encoding, width, height) +
                stride * (2 * std::int64_t(windowRows) + carryRows));
    return std::unique_ptr<StreamedPicture>(new StreamedPicture(
        std::move(input), steps, randomFor, encoding, halo, bandRows, windowRows));
}

StreamedPicture::StreamedPicture(std::unique_ptr<Input> input, const std::vector<Step>& steps,
                                 const RandomForStep& randomFor, const Encoding& encoding,
                                 std::int32_t halo, std::int32_t bandRows, std::int32_t windowRows)
    : input_(std::move(input)), steps_(steps), randomFor_(randomFor), encoding_(encoding),
      halo_(halo), bandRows_(bandRows), windowRows_(windowRows),
      carryRows_(std::min(2 * halo, windowRows)) {}

StreamedPicture::~StreamedPicture() = default;

void StreamedPicture::encode(const EncodedSink& out, const std::function<void()>& between) {
    Input& in = *input_;
    const std::int32_t width = in.width(), height = in.height(), halo = halo_;
    const std::int32_t bandRows = bandRows_, windowRows = windowRows_, carryRows = carryRows_;
    const auto stride = std::int32_t(paddedRowBytes(width));
    const QByteArray profile = colourProfileOf(in.file.bytes());
    const auto rowBytes = std::size_t(stride);
    // Two windows: the encoder takes its rows from one while the pool decodes the next band into
    // the other and runs the chain over it.
    std::array<Window, 2> windows;
    for (Window& w : windows) {
        w.doc.pixels = ByteBuffer(rowBytes * std::size_t(windowRows));
        std::memset(w.doc.pixels.data(), 0, w.doc.pixels.size());
        w.doc.imageWidth = width;
        w.doc.rowStride = stride;
    }
    ByteBuffer carry(rowBytes * std::size_t(std::max(carryRows, 1)));
    std::int32_t carryTop = 0; // the first of the carried rows, counted from the top
    std::int32_t decoded = 0;  // rows read from the file so far
    std::vector<std::uint8_t*> lines(static_cast<std::size_t>(windowRows));
    // The band from row `top` into `w`: its rows read (or carried), the rows the next band shares
    // with it kept before the steps change them, then the steps. One band at a time.
    const auto prepare = [&](Window& w, std::int32_t top) {
        w.top = top;
        w.end = std::min(height, top + bandRows);
        w.windowTop = std::max(0, top - halo);
        const std::int32_t windowEnd = std::min(height, w.end + halo);
        w.count = windowEnd - w.windowTop;
        for (std::int32_t y = w.windowTop; y < decoded; ++y)
            std::memcpy(w.at(y), carry.data() + std::size_t(y - carryTop) * rowBytes, rowBytes);
        for (std::int32_t y = decoded; y < windowEnd; ++y)
            lines[std::size_t(y - decoded)] = w.at(y);
        if (windowEnd > decoded)
            in.read(lines.data(), windowEnd - decoded);
        decoded = windowEnd;
        carryTop = std::max(0, w.end - halo);
        for (std::int32_t y = carryTop; y < decoded && w.end < height; ++y)
            std::memcpy(carry.data() + std::size_t(y - carryTop) * rowBytes, w.at(y), rowBytes);
        w.doc.imageHeight = w.count;
        w.doc.pixelBytes = w.count * stride;
        // Even a chain of no steps has a point between bands where a stopping run ends it.
        if (steps_.empty() && between)
            between();
        runSteps(w.doc, steps_, randomFor_, between);
    };
    std::size_t current = 0;
    prepare(windows[0], 0);
    // The next band, on a pool thread when one is free; wait() does it here otherwise.
    std::unique_ptr<TaskGroup> ahead;
    const auto prefetch = [&] {
        const Window& now = windows[current];
        if (now.end >= height)
            return;
        ahead = std::make_unique<TaskGroup>();
        ahead->run([&, next = &windows[1 - current], top = now.end] { prepare(*next, top); });
    };
    prefetch();
    const auto row = [&](std::int32_t y) -> const std::uint8_t* {
        if (y >= windows[current].end) {
            ahead->wait();
            ahead.reset();
            current = 1 - current;
            prefetch();
        }
        return windows[current].at(y);
    };
    encodeRows(width, height, row, encoding_, profile, out);
}

} // namespace kx::batch
