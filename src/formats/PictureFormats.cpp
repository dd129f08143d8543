#include "formats/PictureFormats.h"

#include <vector>

#include "document/PictureSurface.h"
#include "files/Failure.h"
#include "formats/ByteReader.h"
#include "formats/GifCodes.h"

namespace kx {
namespace {

std::int64_t budget = 0;

Failure bad(const char* format, const char* why) {
    return Failure(QStringLiteral("%1: %2").arg(QLatin1String(format), QLatin1String(why)));
}

// JPEG's numbers are big-endian.
std::uint16_t be16(ByteReader& in) {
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
        if (prev < 0) {
            if (code > clear)
                throw bad("GIF", "corrupt LZW data");
            pixels += 1;
        } else {
            if (code > next || (code == next && next >= 4096))
                throw bad("GIF", "corrupt LZW data");
            const std::uint32_t n =
                code == next ? length[std::size_t(prev)] + 1 : length[std::size_t(code)];
            if (next < 4096)
                length[std::size_t(next++)] = length[std::size_t(prev)] + 1;
            pixels += n;
        }
        prev = code;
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

PictureKind sniffPicture(const QByteArray& head) {
    ByteReader in = readerOf(head);
    const std::uint16_t first = in.u16();
    if (first == 0x4D42)
        return PictureKind::Bmp;
    if (head.startsWith("GIF87a") || head.startsWith("GIF89a"))
        return PictureKind::Gif;
    if (head.startsWith("\xFF\xD8\xFF"))
        return PictureKind::Jpeg;
    if (head.startsWith("\x89PNG\r\n\x1A\n"))
        return PictureKind::Png;
    if (head.startsWith(QByteArray("II*\0", 4)) || head.startsWith(QByteArray("MM\0*", 4)))
        return PictureKind::Tiff;
    if (head.startsWith("RIFF") && head.mid(8, 4) == "WEBP")
        return PictureKind::Webp;
    if (head.startsWith("\xD7\xCD\xC6\x9A"))
        return PictureKind::Wmf;
    in.seek(0);
    if (in.u32() == 1 && head.size() >= 44 && head.mid(40, 4) == " EMF")
        return PictureKind::Emf;
    in.seek(0);
    const std::uint16_t type = in.u16(), headerWords = in.u16(), version = in.u16();
    if (in.ok() && (type == 1 || type == 2) && headerWords == 9 &&
        (version == 0x100 || version == 0x300))
        return PictureKind::Wmf;
    in.seek(0);
    const std::uint16_t reserved = in.u16(), iconType = in.u16(), count = in.u16();
    if (in.ok() && reserved == 0 && (iconType == 1 || iconType == 2) && count > 0 &&
        head.size() >= 6 + 16 && std::uint8_t(head[9]) == 0)
        return PictureKind::Icon;
    return PictureKind::Other;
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
        if (bytes < 16 || offset < dirEnd || offset > size || bytes > size - offset)
            throw bad("ICO", "entry outside the file");
        // The directory's bit count is a hotspot in cursors; the entry's own header is not.
        ByteReader entry(data.constData() + offset, bytes);
        int depth = 32;
        if (!QByteArray::fromRawData(data.constData() + offset, 8).startsWith("\x89PNG")) {
            entry.skip(14);
            depth = entry.u16();
        }
        const std::int64_t area = std::int64_t(w == 0 ? 256 : w) * (h == 0 ? 256 : h);
        if (area > bestArea || (area == bestArea && depth > bestDepth)) {
            best = i;
            bestArea = area;
            bestDepth = depth;
        }
    }
    return best;
}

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

void checkDeclaredSize(const QByteArray& data) {
    // PNG: the first chunk is IHDR, width and height big-endian 32-bit.
    if (data.startsWith("\x89PNG\r\n\x1A\n") && data.mid(12, 4) == "IHDR") {
        ByteReader in = readerOf(data);
        in.seek(16);
        const std::int64_t width = std::int64_t(be16(in)) << 16 | be16(in);
        const std::int64_t height = std::int64_t(be16(in)) << 16 | be16(in);
        if (in.ok())
            checkPictureSize(width, height);
    }
}

} // namespace kx
