// The run-length forms of BMP: RLE4, RLE8 and OS/2's RLE24, read as a stream.
#include <algorithm>
#include <vector>

#include "formats/BmpReaderSupport.h"

namespace kx {
namespace {

// Bytes of a device from an offset on, read in blocks: an RLE stream is walked once, never held
// whole.
class BlockInput {
public:
    BlockInput(QIODevice& device, std::int64_t offset) : device_(device) {
        if (!device_.seek(offset))
            throw bmpFailure("cannot seek");
    }
    // False at the end of the data.
    bool take(std::uint8_t* out, std::size_t n) {
        // A request may span blocks: with one byte left in the block and n at 2, one byte is
        // copied, the next block is read and the second follows. On false, the bytes already
        // copied stay in out.
        while (n > 0) {
            if (pos_ == block_.size() && !refill())
                return false;
            const std::size_t k = std::min(n, std::size_t(block_.size() - pos_));
            std::copy_n(block_.constData() + pos_, k, out);
            pos_ += qsizetype(k);
            out += k;
            n -= k;
        }
        return true;
    }

private:
    // Called once the block is used up, since the old bytes are replaced. A failed read gives an
    // empty array too and so counts as the end of the data.
    bool refill() {
        block_ = device_.read(64 * 1024);
        pos_ = 0;
        return !block_.isEmpty();
    }
    QIODevice& device_;
    QByteArray block_;
    qsizetype pos_ = 0;
};

// Keeps a cursor (x_, y_) and one row of pixels. Runs paint into row_, and a change of row or the
// end of the walk hands it to the sink.
class RleWalk {
public:
    // Without a sink row_ stays empty, and put then only moves the cursor, so a check needs no row
    // memory.
    RleWalk(QIODevice& device, const BmpLayout& layout, const BmpRowSink& sink)
        : in_(device, layout.dataOffset), layout_(layout), sink_(sink),
          row_(sink ? std::size_t(layout.width) : 0, 0) {}

    void run() {
        std::uint8_t pair[2];
        while (y_ < layout_.height) {
            if (!in_.take(pair, 2))
                throw bmpFailure("RLE data ends early");
            if (pair[0] > 0)
                encodedRun(pair[0], pair[1]);
            else if (pair[1] == 0)
                moveTo(0, y_ + 1);
            else if (pair[1] == 1)
                break;
            else if (pair[1] == 2)
                delta();
            else
                absoluteRun(pair[1]);
        }
        // An end-of-bitmap code leaves the current row unsent. If the loop ended because y_
        // reached the height, the last row has gone out already and this does nothing.
        flush();
    }

private:
    // x_ advances past the right edge as well, so later deltas count from where the run really
    // ended.
    void put(QRgb colour) {
        if (sink_ && x_ < layout_.width)
            row_[std::size_t(x_)] = colour;
        ++x_;
    }
    QRgb indexed(int index) const { return layout_.palette[std::size_t(index)]; }

    // RLE4 alternates the two nibbles: count 5 with value 0x3A paints 3, 10, 3, 10, 3.
    void encodedRun(int count, std::uint8_t value) {
        switch (layout_.encoding) {
        case BmpEncoding::Rle4:
            for (int i = 0; i < count; ++i)
                put(indexed((i & 1) ? value & 0x0F : value >> 4));
            break;
        case BmpEncoding::Rle8:
            for (int i = 0; i < count; ++i)
                put(indexed(value));
            break;
        default: {
            std::uint8_t gr[2];
            if (!in_.take(gr, 2))
                throw bmpFailure("RLE data ends early");
            // An RLE24 pixel is stored blue, green, red, so the pair's second byte is the blue.
            const QRgb c = qRgb(gr[1], gr[0], value);
            for (int i = 0; i < count; ++i)
                put(c);
        }
        }
    }

    // Five RLE4 pixels take 3 bytes and are padded to 4; three RLE24 pixels take 9 and are padded
    // to 10.
    void absoluteRun(int count) {
        const int perPixel = layout_.encoding == BmpEncoding::Rle24 ? 3 : 1;
        std::size_t bytes = layout_.encoding == BmpEncoding::Rle4 ? std::size_t(count + 1) / 2
                                                                  : std::size_t(count) * perPixel;
        bytes += bytes & 1; // runs end on a 16-bit boundary
        // The longest run, 255 RLE24 pixels, needs 765 bytes and one of padding.
        std::uint8_t p[256 * 3 + 1];
        if (!in_.take(p, bytes))
            throw bmpFailure("RLE data ends early");
        for (int i = 0; i < count; ++i) {
            if (layout_.encoding == BmpEncoding::Rle4)
                put(indexed((i & 1) ? p[i / 2] & 0x0F : p[i / 2] >> 4));
            else if (layout_.encoding == BmpEncoding::Rle8)
                put(indexed(p[i]));
            else
                put(qRgb(p[3 * i + 2], p[3 * i + 1], p[3 * i]));
        }
    }

    void delta() {
        std::uint8_t d[2];
        if (!in_.take(d, 2))
            throw bmpFailure("RLE data ends early");
        moveTo(x_ + d[0], y_ + d[1]);
    }

    // The pixels passed over stay unpainted.
    void moveTo(std::int64_t x, std::int64_t y) {
        // The row must go out before y_ changes, because flush sends it under y_. A move within
        // the row keeps what is painted.
        if (y != y_) {
            flush();
            y_ = y;
        }
        x_ = x;
    }

    void flush() {
        // Clearing after the hand-over lets the next row start unpainted; a row that is all 0
        // needs neither step.
        if (sink_ && y_ < layout_.height && dirty()) {
            sink_(y_, row_.data());
            std::fill(row_.begin(), row_.end(), 0);
        }
    }
    bool dirty() const {
        return std::any_of(row_.begin(), row_.end(), [](QRgb c) { return c != 0; });
    }

    BlockInput in_;
    const BmpLayout& layout_;
    const BmpRowSink& sink_;
    std::vector<QRgb> row_;
    std::int64_t x_ = 0, y_ = 0;
};

} // namespace

void walkBmpRle(QIODevice& device, const BmpLayout& layout, const BmpRowSink& sink) {
    RleWalk(device, layout, sink).run();
}

} // namespace kx
