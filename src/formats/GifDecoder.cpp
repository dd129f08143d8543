#include "formats/GifDecoder.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <vector>

#include "files/Failure.h"
#include "formats/ByteReader.h"
#include "formats/GifCodes.h"
#include "formats/PictureFormats.h"
#include "formats/PictureMemory.h"

namespace kx {
namespace {

Failure bad(const char* why) {
    return Failure(QStringLiteral("GIF: %1").arg(QLatin1String(why)));
}

std::vector<QRgb> colourTable(ByteReader& in, std::uint8_t flags) {
    std::vector<QRgb> table;
    if (!(flags & 0x80))
        return table;
    const int n = 2 << (flags & 7);
    for (int i = 0; i < n; ++i) {
        const int r = in.u8(), g = in.u8(), b = in.u8();
        table.push_back(qRgb(r, g, b));
    }
    return table;
}

struct Frame {
    int left = 0, top = 0, width = 0, height = 0;
    bool interlaced = false;
    int transparent = -1;
    std::vector<QRgb> colours;
};

// The frame's row that the n-th decoded row is: interlaced frames store every 8th row from 0,
// every 8th from 4, every 4th from 2, then every 2nd from 1.
int frameRow(const Frame& f, int n) {
    if (!f.interlaced)
        return n;
    const int starts[4] = {0, 4, 2, 1}, steps[4] = {8, 8, 4, 2};
    for (int pass = 0; pass < 4; ++pass) {
        const int rows = (f.height - starts[pass] + steps[pass] - 1) / steps[pass];
        if (n < rows)
            return starts[pass] + n * steps[pass];
        n -= rows;
    }
    return f.height;
}

class Canvas {
public:
    // Every pixel starts transparent: what the frame does not cover shows the surface's
    // background, whatever the screen's background index says, as browsers show it.
    Canvas(int w, int h, bool transparent, std::optional<QColor> background)
        : background_(background ? background->rgb() : 0) {
        image_ = transparent && !background ? QImage(w, h, QImage::Format_ARGB32)
                                            : newSurfacePicture(w, h);
        if (image_.isNull())
            throw Failure(FailureCode::PictureTooLarge, QStringLiteral("not enough memory"));
        const std::vector<QRgb> empty(std::size_t(w), 0);
        for (int y = 0; y < h; ++y)
            put(y, 0, empty.data(), w);
    }
    int width() const { return image_.width(); }
    int height() const { return image_.height(); }
    // `n` ARGB pixels into row y from column x, clipped to the canvas.
    void put(int y, int x, const QRgb* pixels, int n) {
        if (y < 0 || y >= image_.height())
            return;
        uchar* line = image_.scanLine(y);
        const int w = image_.width();
        for (int i = 0; i < n && x + i < w; ++i) {
            if (x + i < 0)
                continue;
            QRgb c = pixels[i];
            if (image_.format() == QImage::Format_ARGB32) {
                reinterpret_cast<QRgb*>(line)[x + i] = c;
                continue;
            }
            if (qAlpha(c) != 255)
                c = compositedOver(c, background_);
            uchar* p = line + 3 * (x + i);
            p[0] = uchar(qBlue(c)), p[1] = uchar(qGreen(c)), p[2] = uchar(qRed(c));
        }
        if (image_.format() == QImage::Format_BGR888)
            std::memset(line + 3 * w, 0, std::size_t(image_.bytesPerLine() - 3 * qsizetype(w)));
    }
    QImage take() { return std::move(image_); }

private:
    QImage image_;
    QRgb background_;
};

// LZW codes of the frame's sub-blocks, decoded into rows of colours. A code whose pixels all
// fall outside the canvas is only counted: a frame far larger than its small canvas costs the
// time of its codes, not of its billions of pixels.
class LzwFrame {
public:
    LzwFrame(ByteReader& in, const Frame& frame, Canvas& canvas)
        : codes_(in), frame_(frame), canvas_(canvas), row_(std::size_t(frame.width)),
          // Rows in order end where the canvas does: the rest of a tall frame shows nowhere.
          rowsShown_(frame.interlaced ? frame.height
                                      : std::clamp(canvas.height() - frame.top, 0, frame.height)),
          columnsShown_(std::clamp(canvas.width() - frame.left, 0, frame.width)) {}

    void decode(int codeSize) {
        const int clear = 1 << codeSize, end = clear + 1;
        for (int c = 0; c < clear; ++c)
            length_[std::size_t(c)] = 1, head_[std::size_t(c)] = std::uint8_t(c);
        int width = codeSize + 1, next = clear + 2, prev = -1;
        while (rowsDone_ < rowsShown_) {
            const int code = codes_.next(width);
            if (code < 0 || code == end)
                throw bad("the frame's data ends before the frame does");
            if (code == clear) {
                width = codeSize + 1, next = clear + 2, prev = -1;
                continue;
            }
            if (prev >= 0 ? code > next : code > clear)
                throw bad("corrupt LZW data");
            // The code about to be made: prev's string and its first byte.
            const bool made = prev >= 0 && code == next;
            const int string = made ? prev : code;
            const int length = length_[std::size_t(string)] + (made ? 1 : 0);
            const std::uint8_t first = head_[std::size_t(string)];
            if (shows(length))
                output(string, made, first, clear);
            else
                pass(length);
            if (prev >= 0 && next < 4096) {
                prefix_[std::size_t(next)] = std::uint16_t(prev);
                suffix_[std::size_t(next)] = first;
                length_[std::size_t(next)] = std::uint16_t(length_[std::size_t(prev)] + 1);
                head_[std::size_t(next)] = head_[std::size_t(prev)];
                ++next;
            }
            prev = code;
            if (next == (1 << width) && width < 12)
                ++width;
        }
    }

private:
    bool rowShown(int n) const { return frame_.top + frameRow(frame_, n) < canvas_.height(); }
    // Whether any of the next `length` pixels lands on the canvas.
    bool shows(int length) const {
        for (int n = rowsDone_, x = x_; length > 0 && n < rowsShown_; ++n, x = 0) {
            if (x < columnsShown_ && rowShown(n))
                return true;
            length -= frame_.width - x;
        }
        return false;
    }
    // Past `length` pixels of which none shows; the row they leave may hold some that do.
    void pass(int length) {
        const std::int64_t at = std::int64_t(x_) + length;
        if (at >= frame_.width && columnsShown_ > 0 && rowShown(rowsDone_))
            putRow();
        rowsDone_ += int(std::min<std::int64_t>(at / frame_.width, rowsShown_));
        x_ = int(at % frame_.width);
    }
    // The string of `code` (of prev when `made`, then `first` once more), in order.
    void output(int code, bool made, std::uint8_t first, int clear) {
        int depth = 0;
        if (made)
            stack_[std::size_t(depth++)] = first;
        int c = code;
        while (c >= clear) {
            stack_[std::size_t(depth++)] = suffix_[std::size_t(c)];
            c = prefix_[std::size_t(c)];
        }
        stack_[std::size_t(depth++)] = std::uint8_t(c);
        while (depth > 0)
            pixel(stack_[std::size_t(--depth)]);
    }
    void pixel(std::uint8_t index) {
        if (rowsDone_ >= rowsShown_)
            return;
        QRgb c = index < frame_.colours.size() ? frame_.colours[index] : qRgb(0, 0, 0);
        if (index == frame_.transparent)
            c = 0;
        row_[std::size_t(x_)] = c;
        if (++x_ == frame_.width) {
            putRow();
            x_ = 0;
            ++rowsDone_;
        }
    }
    void putRow() {
        canvas_.put(frame_.top + frameRow(frame_, rowsDone_), frame_.left, row_.data(),
                    columnsShown_);
    }

    gif::LzwCodes codes_;
    const Frame& frame_;
    Canvas& canvas_;
    std::vector<QRgb> row_;
    std::array<std::uint16_t, 4096> prefix_{};
    std::array<std::uint8_t, 4096> suffix_{};
    // Each code's string: how long, and its first byte.
    std::array<std::uint16_t, 4096> length_{};
    std::array<std::uint8_t, 4096> head_{};
    std::array<std::uint8_t, 4097> stack_{};
    int rowsShown_, columnsShown_;
    int x_ = 0, rowsDone_ = 0;
};

} // namespace

QImage decodeGif(const QByteArray& data, std::optional<QColor> background) {
    ByteReader in(data.constData(), std::size_t(data.size()));
    in.skip(6);
    const int width = in.u16(), height = in.u16();
    // Not a picture at all, rather than a canvas too large for memory.
    if (in.ok() && (width == 0 || height == 0))
        throw bad("not a picture (its screen has no pixels)");
    checkGif(data);
    const std::uint8_t flags = in.u8();
    in.skip(2); // the background index and the aspect ratio, which no reader honours
    const std::vector<QRgb> global = colourTable(in, flags);
    Frame frame;
    for (;;) {
        const std::uint8_t block = in.u8();
        if (block == 0x21) {
            const std::uint8_t label = in.u8();
            if (label == 0xF9 && in.has(6) && in.here()[0] == 4) {
                const std::uint8_t packed = in.here()[1];
                if (packed & 1)
                    frame.transparent = in.here()[4];
            }
            gif::skipSubBlocks(in);
            continue;
        }
        if (block != 0x2C)
            break; // the trailer, checked: a screen with no frame is all background
        frame.left = in.u16(), frame.top = in.u16();
        frame.width = in.u16(), frame.height = in.u16();
        const std::uint8_t local = in.u8();
        frame.interlaced = (local & 0x40) != 0;
        frame.colours = local & 0x80 ? colourTable(in, local) : global;
        break;
    }
    const bool covers =
        frame.left == 0 && frame.top == 0 && frame.width >= width && frame.height >= height;
    Canvas canvas(width, height, frame.transparent >= 0 || !covers, background);
    if (frame.width > 0 && frame.height > 0) {
        const int codeSize = in.u8();
        LzwFrame(in, frame, canvas).decode(codeSize);
    }
    return canvas.take();
}

} // namespace kx
