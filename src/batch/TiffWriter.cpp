#include "batch/TiffWriter.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <exception>
#include <vector>

#include <tiffio.h>

#include "files/Failure.h"

namespace kx::batch {
namespace {

// libtiff writes a new TIFF nearly in order: the header, each strip after the last, then the
// directory with the arrays it points to beyond it, and last the directory's offset into the
// header. So the strips go to the sink as they come, under a header that already holds the
// offset the directory will have (checked when libtiff writes it), and only the directory's part
// is gathered until the end. A write anywhere else fails the file rather than make another.
struct OrderedOutput {
    const EncodedSink& sink;
    toff_t directoryAt;     // where the directory will go: just after the strips
    std::vector<char> held; // the file from `given` on
    toff_t given = 0;       // bytes already given to the sink
    toff_t at = 0;          // libtiff's position
    toff_t size = 0;
    bool littleEndian = true;
    bool linked = false; // libtiff has written the directory's offset
    std::exception_ptr failure;

    OrderedOutput(const EncodedSink& s, toff_t directory) : sink(s), directoryAt(directory) {}

    static constexpr std::size_t kGivenAtOnce = std::size_t(1) << 20;
    static constexpr toff_t kHeaderBytes = 8, kOffsetAt = 4;

    // The directory's offset in the header as libtiff will write it.
    void offsetBytes(char* out) const {
        for (int i = 0; i < 4; ++i)
            out[littleEndian ? i : 3 - i] = char((directoryAt >> (8 * i)) & 0xFF);
    }

    bool write(const char* data, toff_t bytes) {
        if (at < given) {
            // Only the directory's offset comes back, and it must be the one already given.
            char expected[4];
            offsetBytes(expected);
            if (at != kOffsetAt || bytes != 4 || std::memcmp(data, expected, 4) != 0)
                return false;
            at += bytes;
            return true;
        }
        if (at == 0 && bytes >= 1)
            littleEndian = data[0] == 'I';
        linked = linked || (at == kOffsetAt && bytes == 4);
        const std::size_t from = std::size_t(at - given);
        if (held.size() < from + bytes)
            held.resize(from + bytes); // a gap libtiff leaves (a pad byte) reads as zeros
        std::memcpy(held.data() + from, data, bytes);
        at += bytes;
        size = std::max(size, at);
        const toff_t ready = std::min<toff_t>(given + held.size(), directoryAt);
        if (ready - given >= kGivenAtOnce)
            give(ready);
        return true;
    }

    // Everything before `end` to the sink; the first time with the header's offset filled in.
    void give(toff_t end) {
        if (given == 0 && !linked && held.size() >= kHeaderBytes)
            offsetBytes(held.data() + kOffsetAt);
        const std::size_t n = std::size_t(end - given);
        sink(held.data(), n);
        held.erase(held.begin(), held.begin() + std::ptrdiff_t(n));
        given = end;
    }
};

OrderedOutput& output(thandle_t h) {
    return *static_cast<OrderedOutput*>(h);
}

tmsize_t writeProc(thandle_t h, void* data, tmsize_t size) {
    OrderedOutput& o = output(h);
    if (o.failure)
        return -1;
    try {
        if (o.write(static_cast<const char*>(data), toff_t(size)))
            return size;
    } catch (...) {
        o.failure = std::current_exception();
    }
    return -1;
}

tmsize_t readProc(thandle_t, void*, tmsize_t) {
    return -1; // a new file is never read back
}

toff_t seekProc(thandle_t h, toff_t offset, int whence) {
    OrderedOutput& o = output(h);
    const toff_t base = whence == SEEK_CUR ? o.at : whence == SEEK_END ? o.size : 0;
    o.at = base + offset;
    return o.at;
}

int closeProc(thandle_t) {
    return 0;
}

toff_t sizeProc(thandle_t h) {
    return output(h).size;
}

int mapProc(thandle_t, void**, toff_t*) {
    return 0;
}

void unmapProc(thandle_t, void*, toff_t) {}

bool writeStrips(TIFF* tiff, std::uint32_t width, std::uint32_t height, const TopDownRow& row,
                 const QByteArray& iccProfile) {
    bool ok = TIFFSetField(tiff, TIFFTAG_IMAGEWIDTH, width) == 1 &&
              TIFFSetField(tiff, TIFFTAG_IMAGELENGTH, height) == 1 &&
              TIFFSetField(tiff, TIFFTAG_BITSPERSAMPLE, 8) == 1 &&
              TIFFSetField(tiff, TIFFTAG_SAMPLESPERPIXEL, 3) == 1 &&
              TIFFSetField(tiff, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB) == 1 &&
              TIFFSetField(tiff, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG) == 1 &&
              TIFFSetField(tiff, TIFFTAG_COMPRESSION, COMPRESSION_NONE) == 1 &&
              TIFFSetField(tiff, TIFFTAG_ORIENTATION, ORIENTATION_TOPLEFT) == 1 &&
              TIFFSetField(tiff, TIFFTAG_ROWSPERSTRIP, TIFFDefaultStripSize(tiff, 0)) == 1;
    if (ok && !iccProfile.isEmpty())
        ok = TIFFSetField(tiff, TIFFTAG_ICCPROFILE, std::uint32_t(iccProfile.size()),
                          iccProfile.constData()) == 1;
    // Each row from blue, green, red to red, green, blue; libtiff writes each strip once full.
    std::vector<std::uint8_t> rgb(std::size_t(width) * 3);
    for (std::uint32_t y = 0; ok && y < height; ++y) {
        const std::uint8_t* in = row(std::int32_t(y));
        for (std::size_t x = 0; x < rgb.size(); x += 3) {
            rgb[x] = in[x + 2];
            rgb[x + 1] = in[x + 1];
            rgb[x + 2] = in[x];
        }
        ok = TIFFWriteScanline(tiff, rgb.data(), y, 0) == 1;
    }
    return ok && TIFFFlush(tiff) == 1;
}

} // namespace

void writeTiffRows(std::int32_t width, std::int32_t height, const TopDownRow& row,
                   const QByteArray& iccProfile, const EncodedSink& out) {
    const toff_t stripBytes = toff_t(width) * 3 * toff_t(height);
    OrderedOutput o(out, (OrderedOutput::kHeaderBytes + stripBytes + 1) & ~toff_t(1));
    // "m": no mapping, which this client does not offer.
    TIFF* tiff = TIFFClientOpen("output", "wm", &o, readProc, writeProc, seekProc, closeProc,
                                sizeProc, mapProc, unmapProc);
    if (tiff == nullptr)
        throw Failure(QStringLiteral("cannot write TIFF"));
    bool ok = false;
    try {
        ok = writeStrips(tiff, std::uint32_t(width), std::uint32_t(height), row, iccProfile);
    } catch (...) {
        o.failure = std::current_exception(); // nothing more is written
        TIFFClose(tiff);
        throw;
    }
    TIFFClose(tiff);
    if (o.failure)
        std::rethrow_exception(o.failure);
    if (!ok)
        throw Failure(QStringLiteral("cannot write TIFF"));
    o.give(o.size);
}

} // namespace kx::batch
