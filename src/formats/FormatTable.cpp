/*
 * Recognises pictures by their first bytes and sends them to the matching decoder through one
 * table of functions. pictureFormat finds the row, by content or by kind, and callers then use its
 * size, decode or profile function. Decoders get a PictureSource: some read its device directly,
 * others ask for bytes(), which maps or reads the whole file on first use and keeps it for later
 * calls. decodeEmbeddedPicture runs the same decoders on pictures found inside other files.
 * checkUnchanged has something to report only after bytes() has mapped a file.
 */
#include "formats/FormatTable.h"

#include <algorithm>
#include <climits>

#include <QBuffer>
#include <QFile>
#include <QImageReader>

#include "files/Failure.h"
#include "files/MappingGuard.h"
#include "formats/BmpReader.h"
#include "formats/ByteReader.h"
#include "formats/ColourProfile.h"
#include "formats/GifDecoder.h"
#include "formats/JpegDecoder.h"
#include "formats/PngDecoder.h"
#include "formats/TiffDecoder.h"
#include "formats/WebpDecoder.h"
#include "formats/metafile/Metafile.h"

namespace kx {

// The bytes of a file as a view of its mapping: only the pages a format's reader touches are
// read, so a small picture at the start of a huge file costs no more than the picture.
class WholeBytes {
public:
    // Tries the cheapest way first: a buffer's bytes are shared, a file is mapped, and anything
    // else, or a file that cannot be mapped, is read whole.
    explicit WholeBytes(QIODevice& device) {
        if (auto* buffer = qobject_cast<QBuffer*>(&device)) {
            bytes_ = buffer->data();
            return;
        }
        file_ = qobject_cast<QFile*>(&device);
        if (file_ != nullptr && file_->size() > 0) {
            map_ = file_->map(0, file_->size());
            if (map_ != nullptr) {
                // fromRawData does not copy, so this array and copies that share its data are
                // valid only until the destructor unmaps the file.
                bytes_ = QByteArray::fromRawData(reinterpret_cast<const char*>(map_),
                                                 qsizetype(file_->size()));
                guard_.emplace(map_, std::size_t(file_->size()));
                return;
            }
        }
        if (!device.seek(0))
            throw Failure(QStringLiteral("cannot read the file: %1").arg(device.errorString()));
        bytes_ = device.readAll();
        // readAll gives no error of its own; a count other than the device's size is the sign that
        // something went wrong.
        if (bytes_.size() != device.size())
            throw Failure(QStringLiteral("cannot read the file: %1").arg(device.errorString()));
    }
    ~WholeBytes() {
        if (map_ != nullptr)
            file_->unmap(map_);
    }
    // A copy would unmap the same address a second time.
    WholeBytes(const WholeBytes&) = delete;
    WholeBytes& operator=(const WholeBytes&) = delete;

    const QByteArray& bytes() const { return bytes_; }
    bool shrank() const { return guard_ && guard_->fileShrank(); }

private:
    QFile* file_ = nullptr;
    uchar* map_ = nullptr;
    std::optional<MappingGuard> guard_;
    QByteArray bytes_;
};

PictureSource::PictureSource(QIODevice& device) : device_(device) {}
PictureSource::~PictureSource() = default;

// The reference, and in the mapped case the bytes behind it, last as long as this PictureSource.
const QByteArray& PictureSource::bytes() {
    if (!whole_)
        whole_ = std::make_unique<WholeBytes>(device_);
    return whole_->bytes();
}

// Without a mapping there is nothing to check: a buffer or a copy does not change with the file.
void PictureSource::checkUnchanged() const {
    if (whole_ && whole_->shrank())
        throw Failure(QStringLiteral("the file was cut short while it was read"));
}

// An empty `format` lets Qt decide by content; a given one is taken at its word. An index of 0 or
// below reads the first image without a jump.
QImage readWithQt(QIODevice& device, const QByteArray& format, int index) {
    if (!device.seek(0))
        throw Failure(QStringLiteral("cannot read the file: %1").arg(device.errorString()));
    QImageReader reader(&device, format);
    reader.setDecideFormatFromContent(format.isEmpty());
    reader.setAutoTransform(true);
    if (index > 0 && !reader.jumpToImage(index))
        throw Failure(
            QStringLiteral("%1: no image %2").arg(QString::fromLatin1(format)).arg(index));
    const QSize size = reader.size();
    // Checked before read() so that an oversized picture is refused before its pixels are
    // allocated. A format that gives no size in advance is caught by the check after decoding.
    if (size.isValid())
        checkPictureSize(size.width(), size.height());
    QImage image = reader.read();
    if (image.isNull())
        throw Failure(reader.errorString());
    checkPictureSize(image.width(), image.height()); // the EXIF turn may swap the sides
    return image;
}

namespace {

ByteReader readerOf(const QByteArray& data) {
    return ByteReader(data.constData(), std::size_t(data.size()));
}

// Yields 0 where the two bytes are not both inside the data; otherwise 0x01 0x2C gives 300.
std::uint16_t be16(const QByteArray& data, qsizetype at) {
    if (at < 0 || at + 2 > data.size())
        return 0;
    return std::uint16_t(std::uint8_t(data[at]) << 8 | std::uint8_t(data[at + 1]));
}

// Cuts large sides down instead of letting them wrap: 3000000000 becomes INT_MAX, not a negative
// number, so a later size check still sees it as too large.
QSize clampedSize(std::int64_t width, std::int64_t height) {
    return {int(std::min<std::int64_t>(width, INT_MAX)),
            int(std::min<std::int64_t>(height, INT_MAX))};
}

bool isPng(const QByteArray& head);
QSize pngSize(const QByteArray& data);

// The default index of -1 means no particular image. The buffer lives only for this call, which is
// enough since the image is fully read by then.
QImage readBytesWithQt(const QByteArray& data, const QByteArray& format, int index = -1) {
    QBuffer buffer;
    buffer.setData(data);
    buffer.open(QIODevice::ReadOnly);
    return readWithQt(buffer, format, index);
}

// --- BMP

bool isBmp(const QByteArray& head) {
    // The letters BM read as a little-endian number. A head shorter than two bytes reads as 0 and
    // does not match.
    return readerOf(head).u16() == 0x4D42;
}

// Uses the same header reader as bmpDecode, so the announced and the decoded sides come from one
// layout.
QSize bmpSize(const QByteArray& data) {
    QBuffer buffer;
    buffer.setData(data);
    buffer.open(QIODevice::ReadOnly);
    const BmpLayout layout = readBmpLayout(buffer);
    return {int(layout.width), int(layout.height)};
}

QImage bmpDecode(PictureSource& source, std::optional<QColor> background) {
    QIODevice& device = source.device();
    return decodeBmp(device, readBmpLayout(device), background);
}

// --- ICO and CUR

bool isIcon(const QByteArray& head) {
    ByteReader in = readerOf(head);
    const std::uint16_t reserved = in.u16(), iconType = in.u16(), count = in.u16();
    // The three leading numbers are weak evidence, so a whole first directory entry (6 + 16 bytes)
    // is required too, with its reserved byte, at 6 + 3 = 9, being 0.
    return in.ok() && reserved == 0 && (iconType == 1 || iconType == 2) && count > 0 &&
           head.size() >= 6 + 16 && std::uint8_t(head[9]) == 0;
}

// Picks the same entry as iconDecode, so both speak of one picture. A PNG entry is measured by its
// own header, not by the directory.
QSize iconSize(const QByteArray& data) {
    const int entry = largestIconEntry(data);
    const QByteArray entryData = iconEntryData(data, entry);
    if (isPng(entryData))
        return pngSize(entryData);
    // Entry 2 starts at 6 + 32 = 38, with the width in byte 38 and the height in byte 39. One byte
    // cannot hold 256, which is written as 0.
    const int w = std::uint8_t(data[6 + 16 * entry]), h = std::uint8_t(data[7 + 16 * entry]);
    return {w == 0 ? 256 : w, h == 0 ? 256 : h};
}

QImage iconDecode(PictureSource& source, std::optional<QColor>) {
    const QByteArray& data = source.bytes();
    const int entry = largestIconEntry(data);
    const QByteArray entryData = iconEntryData(data, entry);
    // A PNG entry, the one picture an icon embeds, is decoded by our PNG reader, whose messages
    // stay quiet; the others are bitmaps without a file header, which Qt's reader takes.
    if (isPng(entryData))
        return decodeEmbeddedPicture(entryData, PictureKind::Png);
    return readBytesWithQt(data, "ico", entry);
}

// --- GIF

bool isGif(const QByteArray& head) {
    return head.startsWith("GIF87a") || head.startsWith("GIF89a");
}

QSize gifSize(const QByteArray& data) {
    ByteReader in = readerOf(data);
    // Skips the signature; the logical screen's width and height follow. The sticky flag covers
    // all three reads at once.
    in.skip(6);
    const int width = in.u16(), height = in.u16();
    return in.ok() ? QSize(width, height) : QSize();
}

QImage gifDecode(PictureSource& source, std::optional<QColor> background) {
    return decodeGif(source.bytes(), background);
}

// --- JPEG

bool isJpeg(const QByteArray& head) {
    return head.startsWith("\xFF\xD8\xFF");
}

// The first start-of-frame marker's sides; the markers before it are skipped by their lengths.
QSize jpegSize(const QByteArray& data) {
    // Starts behind the two-byte start-of-image marker.
    qsizetype at = 2;
    // A frame header needs 9 bytes up to its width: marker 2, length 2, precision 1, height 2,
    // width 2.
    while (at + 9 <= data.size()) {
        if (std::uint8_t(data[at]) != 0xFF)
            return {};
        const std::uint8_t marker = std::uint8_t(data[at + 1]);
        if (marker == 0xFF) { // fill byte
            ++at;
            continue;
        }
        // C4, C8 and CC lie in the range of frame markers but are not frames: Huffman tables, a
        // reserved code and arithmetic conditioning.
        const bool frame =
            marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC;
        // The height is stored before the width, so the later offset comes first here.
        if (frame)
            return {be16(data, at + 7), be16(data, at + 5)};
        // The length counts its own two bytes but not the marker's: a segment at 2 with length 16
        // leads to 20. Even a length of 0 moves on by 2, so the loop ends.
        at += 2 + be16(data, at + 2);
    }
    return {};
}

// Our decoder refuses a JPEG whose data ends early or is damaged, embedded or not.
bool jpegWhole(const QByteArray&) {
    return true;
}

QImage jpegDecode(PictureSource& source, std::optional<QColor>) {
    return decodeJpeg(source.bytes());
}

// --- PNG

bool isPng(const QByteArray& head) {
    return head.startsWith("\x89PNG\r\n\x1A\n");
}

QSize pngSize(const QByteArray& data) {
    std::int64_t width = 0, height = 0;
    if (!readPngSides(data, width, height))
        return {};
    return clampedSize(width, height);
}

QImage pngDecode(PictureSource& source, std::optional<QColor> background) {
    return decodePng(source.device(), background);
}

// --- TIFF

bool isTiff(const QByteArray& head) {
    // The explicit length of 4 keeps the zero byte in the comparison; as plain strings they would
    // end at it.
    return head.startsWith(QByteArray("II*\0", 4)) || head.startsWith(QByteArray("MM\0*", 4));
}

QImage tiffDecode(PictureSource& source, std::optional<QColor> background) {
    return decodeTiff(source.device(), background);
}

// --- WebP

bool isWebp(const QByteArray& head) {
    // Bytes 4 to 7 hold the RIFF size, which differs from file to file and is not looked at.
    return head.startsWith("RIFF") && head.mid(8, 4) == "WEBP";
}

QImage webpDecode(PictureSource& source, std::optional<QColor> background) {
    // Qt's reader shows an animation by its first frame.
    if (isAnimatedWebp(source.bytes()))
        return readBytesWithQt(source.bytes(), "webp");
    return decodeWebp(source.bytes(), background);
}

// --- EMF and WMF

bool isEmf(const QByteArray& head) {
    // A first record of type 1 alone would be too common, so the signature at byte 40 must match
    // as well.
    return readerOf(head).u32() == 1 && head.size() >= 44 && head.mid(40, 4) == " EMF";
}

QImage emfDecode(PictureSource& source, std::optional<QColor>) {
    return renderEmf(source.bytes());
}

// A placeable header, or a standard one (in memory or on disk, of either version).
bool isWmf(const QByteArray& head) {
    if (head.startsWith("\xD7\xCD\xC6\x9A"))
        return true;
    // A standard header has no signature: type, a header size of 9 words and a known version
    // together identify it.
    ByteReader in = readerOf(head);
    const std::uint16_t type = in.u16(), headerWords = in.u16(), version = in.u16();
    return in.ok() && (type == 1 || type == 2) && headerWords == 9 &&
           (version == 0x100 || version == 0x300);
}

QImage wmfDecode(PictureSource& source, std::optional<QColor>) {
    return renderWmf(source.bytes());
}

// No two formats' first bytes agree, so the order of the rows does not matter.
const PictureFormat kFormats[] = {
    // kind, recognise, declaredSize, decode, embeddedWhole, readProfile, drawn
    {PictureKind::Bmp, isBmp, bmpSize, bmpDecode, nullptr, nullptr, false},
    {PictureKind::Icon, isIcon, iconSize, iconDecode, nullptr, nullptr, false},
    {PictureKind::Gif, isGif, gifSize, gifDecode, nullptr, nullptr, false},
    {PictureKind::Jpeg, isJpeg, jpegSize, jpegDecode, jpegWhole, jpegProfile, false},
    {PictureKind::Png, isPng, pngSize, pngDecode, pngChunksWhole, pngProfile, false},
    {PictureKind::Tiff, isTiff, nullptr, tiffDecode, nullptr, tiffProfile, false},
    {PictureKind::Webp, isWebp, nullptr, webpDecode, nullptr, webpProfile, false},
    {PictureKind::Emf, isEmf, emfPictureSize, emfDecode, nullptr, nullptr, true},
    {PictureKind::Wmf, isWmf, wmfPictureSize, wmfDecode, nullptr, nullptr, true},
};

} // namespace

// Null when no row matches. The recognisers look at no more than the first 44 bytes, so the 64
// that callers here pass are enough.
const PictureFormat* pictureFormat(const QByteArray& head) {
    for (const PictureFormat& format : kFormats)
        if (format.recognise(head))
            return &format;
    return nullptr;
}

// Never returns a missing row: a kind without one, such as PictureKind::Other, throws.
const PictureFormat& pictureFormat(PictureKind kind) {
    const auto* row = std::find_if(std::begin(kFormats), std::end(kFormats),
                                   [&](const PictureFormat& f) { return f.kind == kind; });
    if (row == std::end(kFormats))
        throw Failure(QStringLiteral("unknown picture kind"));
    return *row;
}

PictureKind sniffPicture(const QByteArray& head) {
    const PictureFormat* format = pictureFormat(head);
    return format != nullptr ? format->kind : PictureKind::Other;
}

// Goes by the declared kind and does not sniff the bytes. JPEG and PNG are the rows with an
// embeddedWhole function, so any other kind is refused, a BMP inside a BMP included. No background
// is passed, which leaves transparency to the caller.
QImage decodeEmbeddedPicture(const QByteArray& bytes, PictureKind declared) {
    const PictureFormat& format = pictureFormat(declared);
    if (format.embeddedWhole == nullptr)
        throw Failure(QStringLiteral("a picture of this kind cannot be embedded"));
    if (!format.embeddedWhole(bytes))
        throw Failure(QStringLiteral("the embedded picture is not whole"));
    QBuffer buffer;
    buffer.setData(bytes);
    buffer.open(QIODevice::ReadOnly);
    PictureSource source(buffer);
    return format.decode(source, std::nullopt);
}

} // namespace kx
