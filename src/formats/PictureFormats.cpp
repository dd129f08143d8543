/*
 * Checks the sides and structure of pictures from their raw bytes, without decoding pixels. The
 * GIF check walks blocks up to the first frame and counts the pixels its LZW codes stand for; the
 * icon functions pick an entry and hand out its bytes; the PNG functions read the sides and walk
 * the chunks. Picture sides are held against the surface's limit and a process-wide pixel budget.
 */
#include "formats/PictureFormats.h"

#include <vector>

#include "document/PictureSurface.h"
#include "files/Failure.h"
#include "formats/ByteReader.h"
#include "formats/GifCodes.h"

namespace kx {
namespace {

// One plain variable for the whole process, with no lock; zero or less switches the budget off.
std::int64_t budget = 0;

Failure bad(const char* format, const char* why) {
    return Failure(QStringLiteral("%1: %2").arg(QLatin1String(format), QLatin1String(why)));
}

// JPEG's numbers are big-endian.
std::uint16_t be16(ByteReader& in) {
    // A statement of its own fixes the order: C++ does not say which operand of | is evaluated
    // first.
    const std::uint16_t hi = in.u8();
    return std::uint16_t(hi << 8 | in.u8());
}

ByteReader readerOf(const QByteArray& data) {
    return ByteReader(data.constData(), std::size_t(data.size()));
}

using gif::LzwCodes;
using gif::skipSubBlocks;

// Walks a frame's LZW codes, counting the pixels they stand for without storing any: the data
// must hold every pixel of the frame, and only codes the table already holds (or the one it is
// about to hold). Qt's reader shows what a cut-off or corrupt frame leaves as if it were whole.
void checkLzwFrame(ByteReader& in, int codeSize, std::uint64_t framePixels) {
    const int clear = 1 << codeSize, end = clear + 1;
    // Pixels per code, one for each literal. A clear leaves old lengths behind, but codes above
    // `next` are refused and each entry is rewritten as it is added, so none is read stale.
    std::vector<std::uint32_t> length(4096, 1);
    int width = codeSize + 1, next = clear + 2, prev = -1;
    std::uint64_t pixels = 0;
    LzwCodes codes(in);
    while (pixels < framePixels) {
        const int code = codes.next(width);
        if (code < 0 || code == end)
            throw bad("GIF", "the frame's data ends before the frame does");
        if (code == clear) {
            width = codeSize + 1, next = clear + 2, prev = -1;
            continue;
        }
        // The first code after a clear has no predecessor to extend, so it must be a literal and
        // adds no entry.
        if (prev < 0) {
            if (code > clear)
                throw bad("GIF", "corrupt LZW data");
            pixels += 1;
        } else {
            if (code > next || (code == next && next >= 4096))
                throw bad("GIF", "corrupt LZW data");
            // A code equal to `next` means the previous string plus one pixel. With codeSize 2
            // (clear 4, end 5, next 6), codes 4, 1, 6 count 0, 1 and 2 pixels.
            const std::uint32_t n =
                code == next ? length[std::size_t(prev)] + 1 : length[std::size_t(code)];
            if (next < 4096)
                length[std::size_t(next++)] = length[std::size_t(prev)] + 1;
            pixels += n;
        }
        prev = code;
        // With codeSize 2, codes start 3 bits wide and `next` at 6; the third code after a clear
        // brings it to 8, so the fourth is read with 4 bits. Width stops at 12, as the table does
        // at 4096.
        if (next == (1 << width) && width < 12)
            ++width;
    }
    if (!codes.finish())
        throw bad("GIF", "file ends in the first frame");
}

} // namespace

void setPixelBudget(std::int64_t pixels) {
    budget = pixels;
}
std::int64_t pixelBudget() {
    return budget;
}

void checkPictureSize(std::int64_t width, std::int64_t height) {
    checkSurfaceLimit(width, height);
    if (budget > 0 && width * height > budget)
        throw Failure(FailureCode::PictureTooLarge, QStringLiteral("picture beyond the budget"));
}

int largestIconEntry(const QByteArray& data) {
    ByteReader in = readerOf(data);
    in.skip(4);
    const int count = in.u16();
    if (count == 0)
        throw bad("ICO", "no entries");
    const std::size_t size = std::size_t(data.size());
    const std::size_t dirEnd = 6 + 16 * std::size_t(count);
    if (dirEnd > size)
        throw bad("ICO", "directory ends early");
    int best = -1;
    std::int64_t bestArea = 0;
    int bestDepth = 0;
    for (int i = 0; i < count; ++i) {
        in.seek(6 + 16 * std::size_t(i));
        const int w = in.u8(), h = in.u8();
        in.skip(6);
        const std::uint32_t bytes = in.u32(), offset = in.u32();
        // Testing offset > size first keeps size - offset from wrapping. The 16-byte minimum
        // covers the signature and the depth field read below.
        if (bytes < 16 || offset < dirEnd || offset > size || bytes > size - offset)
            throw bad("ICO", "entry outside the file");
        // The directory's bit count is a hotspot in cursors; the entry's own header is not.
        ByteReader entry(data.constData() + offset, bytes);
        int depth = 32;
        if (!QByteArray::fromRawData(data.constData() + offset, 8).startsWith("\x89PNG")) {
            entry.skip(14);
            depth = entry.u16();
        }
        // A side byte of 0 stands for 256, so every area is at least 1 and the first entry always
        // replaces best = -1. Equal area and depth keep the earlier entry.
        const std::int64_t area = std::int64_t(w == 0 ? 256 : w) * (h == 0 ? 256 : h);
        if (area > bestArea || (area == bestArea && depth > bestDepth)) {
            best = i;
            bestArea = area;
            bestDepth = depth;
        }
    }
    return best;
}

// Nothing is checked or copied here: the index must come from a directory already checked, and
// `data` must outlive the result.
QByteArray iconEntryData(const QByteArray& data, int index) {
    ByteReader in = readerOf(data);
    in.seek(6 + 16 * std::size_t(index) + 8);
    const std::uint32_t bytes = in.u32(), offset = in.u32();
    return QByteArray::fromRawData(data.constData() + offset, qsizetype(bytes));
}

void checkGif(const QByteArray& data) {
    ByteReader in = readerOf(data);
    in.skip(6);
    const int width = in.u16(), height = in.u16();
    if (!in.ok())
        throw bad("GIF", "file ends in the header");
    checkPictureSize(width, height);
    const std::uint8_t flags = in.u8();
    in.skip(2);
    // The low three bits give the colour count: 7 means 2 << 7 = 256 colours, 768 bytes to skip.
    if (flags & 0x80)
        in.skip(3 * (std::size_t(2) << (flags & 7)));
    while (in.ok()) {
        const std::uint8_t block = in.u8();
        if (block == 0x21) {
            in.skip(1);
            if (!skipSubBlocks(in))
                break;
        } else if (block == 0x2C) {
            in.skip(4);
            const int frameWidth = in.u16(), frameHeight = in.u16();
            if (in.ok() && (frameWidth == 0 || frameHeight == 0))
                return; // a frame of no pixels leaves the screen as it was, whatever follows
            const std::uint8_t local = in.u8();
            if (local & 0x80)
                in.skip(3 * (std::size_t(2) << (local & 7)));
            const std::uint8_t codeSize = in.u8();
            // Up to 11, the first code width (codeSize + 1) fits in 12 bits and the first free
            // code in the 4096-entry table.
            if (in.ok() && (codeSize < 1 || codeSize > 11))
                throw bad("GIF", "bad LZW code size");
            if (!in.ok())
                break;
            checkLzwFrame(in, codeSize, std::uint64_t(frameWidth) * frameHeight);
            return;
        } else if (block == 0x3B) {
            return; // no frame: the screen alone
        } else {
            throw bad("GIF", "unknown block");
        }
    }
    throw bad("GIF", "file ends in the first frame");
}

bool readPngSides(const QByteArray& head, std::int64_t& width, std::int64_t& height) {
    if (!head.startsWith("\x89PNG\r\n\x1A\n") || head.mid(12, 4) != "IHDR")
        return false;
    ByteReader in = readerOf(head);
    // The signature takes 8 bytes, the chunk's length and name 4 each, so the sides start at 16.
    in.seek(16);
    width = std::int64_t(be16(in)) << 16 | be16(in);
    height = std::int64_t(be16(in)) << 16 | be16(in);
    return in.ok();
}

bool pngChunksWhole(const QByteArray& data) {
    ByteReader in = readerOf(data);
    in.seek(8);
    // An empty chunk takes 12 bytes (length, name, CRC), so the name can be read in place below.
    while (in.ok() && in.remaining() >= 12) {
        const std::uint32_t length = std::uint32_t(be16(in)) << 16 | be16(in);
        const QByteArray name(reinterpret_cast<const char*>(in.here()), 4);
        for (const char c : name)
            if (!((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z')))
                return false;
        if (name == "IEND")
            return true;
        // The reader still stands at the name: a length of 13 skips 4 + 13 + 4 = 21 bytes. The CRC
        // is passed over unchecked.
        in.skip(4 + std::size_t(length) + 4);
    }
    return false;
}

} // namespace kx
