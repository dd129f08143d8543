#pragma once

#include <memory>
#include <optional>

#include <QByteArray>
#include <QColor>
#include <QIODevice>
#include <QImage>
#include <QSize>

#include "formats/PictureFormats.h"

namespace kx {

class WholeBytes;

// A picture's bytes as its decoder wants them: the open device, read as a stream, or all of them
// at once (a view of the file's mapping, or the bytes of the picture that embeds this one).
class PictureSource {
public:
    explicit PictureSource(QIODevice& device);
    ~PictureSource();
    PictureSource(const PictureSource&) = delete;
    PictureSource& operator=(const PictureSource&) = delete;

    QIODevice& device() { return device_; }
    const QByteArray& bytes();
    // Another program cut the file short while its bytes were read: what was read is not the file.
    void checkUnchanged() const;

private:
    QIODevice& device_;
    std::unique_ptr<WholeBytes> whole_;
};

// One row per picture format of ours: the one place that decides anything per format.
struct PictureFormat {
    PictureKind kind;
    // Whether a file's first bytes (up to 64) are this format's; names never decide.
    bool (*recognise)(const QByteArray& head);
    // The sides LoadPicture would make of the file, from its headers alone; nullptr: Qt's reader
    // is asked. An empty size where the headers give none.
    QSize (*declaredSize)(const QByteArray& data);
    // LoadPicture's decoder. With a background, what is transparent is composited over it.
    QImage (*decode)(PictureSource& source, std::optional<QColor> background);
    // Whether another picture may hold one of these (a BMP's or a metafile DIB's JPEG and PNG, an
    // icon's PNG entry; no picture nests anything else): nullptr where it may not, otherwise
    // whether the bytes hold the picture whole, as an embedding must.
    bool (*embeddedWhole)(const QByteArray& bytes);
    // The ICC profile the file carries, read from its headers; nullptr where the format carries
    // none we read.
    QByteArray (*readProfile)(const QByteArray& file);
    // Played on a painter, with its fonts: needs the GUI platform.
    bool drawn;
};

// The row whose format the head is, nullptr for one that is none of ours (Qt's readers take it).
const PictureFormat* pictureFormat(const QByteArray& head);

// The row of one kind (not Other).
const PictureFormat& pictureFormat(PictureKind kind);

// A picture held whole inside another, which declares it of kind `declared`, decoded from its
// bytes by that kind's row, keeping its alpha. Throws Failure where that kind may not be embedded
// or the bytes do not hold it whole, as its decoder throws for bytes it cannot read.
QImage decodeEmbeddedPicture(const QByteArray& bytes, PictureKind declared);

// Qt's reader of `format` (empty: the content decides), image `index` where a file holds several,
// with the EXIF turn applied. Throws PictureTooLarge beyond the surface's limit, Failure for what
// it cannot read.
QImage readWithQt(QIODevice& device, const QByteArray& format, int index = -1);

} // namespace kx
