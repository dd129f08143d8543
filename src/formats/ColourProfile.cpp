/*
 * Extracts the embedded ICC profile from a picture held in memory. colourProfileOf picks the
 * format by its first bytes, calls that format's reader through the table and drops a profile that
 * is not for RGB. The readers follow one pattern: open the library on the bytes, copy the profile
 * out while the library still owns it, then close. libjpeg and libpng report errors by longjmp, so
 * their calls sit in helper functions that turn a jump into false, while the outer functions own
 * the state and release it on both paths.
 */
#include "formats/ColourProfile.h"

#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <png.h>
#include <webp/demux.h>

#include "formats/FormatTable.h"
#include "formats/JpegErrors.h"
#include "formats/TiffMemory.h"

namespace kx {
namespace {

// The decoder, the error state and the result belong to the caller, so a jump back to setjmp skips
// no destructor of a local here and the caller can still clean up.
bool readJpegProfile(const QByteArray& file, jpeg_decompress_struct& d, JpegErrors& errors,
                     QByteArray& out) {
    if (setjmp(errors.jump))
        return false;
    jpeg_mem_src(&d, reinterpret_cast<const unsigned char*>(file.constData()),
                 static_cast<unsigned long>(file.size()));
    // Must precede jpeg_read_header, since markers are discarded unless saving was asked for.
    // 0xFFFF keeps them at full length.
    jpeg_save_markers(&d, JPEG_APP0 + 2, 0xFFFF);
    jpeg_read_header(&d, TRUE);
    JOCTET* profile = nullptr;
    unsigned length = 0;
    if (jpeg_read_icc_profile(&d, &profile, &length)) {
        out = QByteArray(reinterpret_cast<const char*>(profile), qsizetype(length));
        // jpeg_read_icc_profile hands over a malloc block that the caller has to free.
        std::free(profile);
    }
    return true;
}

} // namespace

QByteArray jpegProfile(const QByteArray& file) {
    jpeg_decompress_struct d{};
    JpegErrors errors;
    // The library needs its error handler in place before jpeg_create_decompress.
    errors.install(d);
    jpeg_create_decompress(&d);
    QByteArray profile;
    if (!readJpegProfile(file, d, errors, profile))
        profile.clear();
    jpeg_destroy_decompress(&d);
    return profile;
}

namespace {

// The read position in the file's bytes. It holds a reference, so the array must outlive it.
struct PngSource {
    const QByteArray& file;
    qsizetype at = 0;
};

// libpng's read callback: it must deliver exactly `length` bytes or not return. png_error ends in
// pngFail's jump, so the copy below never runs short.
void pngRead(png_structp png, png_bytep data, png_size_t length) {
    auto* source = static_cast<PngSource*>(png_get_io_ptr(png));
    if (qsizetype(length) > source->file.size() - source->at)
        png_error(png, "file ends early");
    std::memcpy(data, source->file.constData() + source->at, length);
    source->at += qsizetype(length);
}
// libpng does not allow its error handler to return, so this jumps to the setjmp in
// readPngProfile.
[[noreturn]] void pngFail(png_structp png, png_const_charp) {
    png_longjmp(png, 1);
}
// Drops warnings, which libpng would otherwise print to stderr.
void pngQuiet(png_structp, png_const_charp) {}

bool readPngProfile(png_structp png, png_infop info, PngSource& source, QByteArray& out) {
    if (setjmp(png_jmpbuf(png)))
        return false;
    png_set_read_fn(png, &source, pngRead);
    // Reads the chunks up to the first image data; iCCP has to come before that, so no pixels are
    // decoded.
    png_read_info(png, info);
    png_charp name = nullptr;
    int compression = 0;
    png_bytep profile = nullptr;
    png_uint_32 length = 0;
    // The profile's memory belongs to `info`, so it is copied before pngProfile destroys the
    // struct.
    if (png_get_iCCP(png, info, &name, &compression, &profile, &length) != 0)
        out = QByteArray(reinterpret_cast<const char*>(profile), qsizetype(length));
    return true;
}

} // namespace

QByteArray pngProfile(const QByteArray& file) {
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, pngFail, pngQuiet);
    png_infop info = png != nullptr ? png_create_info_struct(png) : nullptr;
    PngSource source{file};
    QByteArray profile;
    // A failed allocation of either struct skips the reading and still reaches the destroy call,
    // which accepts null pointers inside its arguments.
    if (info == nullptr || !readPngProfile(png, info, source, profile))
        profile.clear();
    png_destroy_read_struct(&png, &info, nullptr);
    return profile;
}

QByteArray tiffProfile(const QByteArray& file) {
    TiffMemory source{file};
    TIFF* tiff = source.open();
    if (tiff == nullptr)
        return {};
    uint32_t length = 0;
    void* profile = nullptr;
    QByteArray out;
    // libtiff returns a pointer into its own memory; the copy has to be made before TIFFClose.
    if (TIFFGetField(tiff, TIFFTAG_ICCPROFILE, &length, &profile) == 1 && profile != nullptr)
        out = QByteArray(static_cast<const char*>(profile), qsizetype(length));
    TIFFClose(tiff);
    return out;
}

QByteArray webpProfile(const QByteArray& file) {
    const WebPData data{reinterpret_cast<const uint8_t*>(file.constData()),
                        std::size_t(file.size())};
    WebPDemuxer* demux = WebPDemux(&data);
    if (demux == nullptr)
        return {};
    QByteArray out;
    WebPChunkIterator chunk;
    // Chunk numbers start at 1. The iterator has to be released only when the call succeeds.
    if (WebPDemuxGetChunk(demux, "ICCP", 1, &chunk)) {
        out = QByteArray(reinterpret_cast<const char*>(chunk.chunk.bytes),
                         qsizetype(chunk.chunk.size));
        WebPDemuxReleaseChunkIterator(&chunk);
    }
    WebPDemuxDelete(demux);
    return out;
}

QByteArray colourProfileOf(const QByteArray& file) {
    const PictureFormat* format = pictureFormat(file.left(64));
    if (format == nullptr || format->readProfile == nullptr)
        return {};
    const QByteArray profile = format->readProfile(file);
    constexpr qsizetype kColourSpaceAt = 16; // the header's data colour space signature
    // A profile shorter than 20 bytes yields fewer than four characters here, so it fails the
    // comparison and is dropped.
    return profile.mid(kColourSpaceAt, 4) == "RGB " ? profile : QByteArray();
}

} // namespace kx
