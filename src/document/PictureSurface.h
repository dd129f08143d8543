#pragma once

#include <cstdint>
#include <functional>
#include <memory>

#include <QColor>
#include <QImage>
#include <QRect>
#include <QString>

#include "document/Bmp.h"
#include "document/PixelView.h"
#include "files/PosixFile.h"
#include "files/SnapshotId.h"

namespace kx {

struct Document;

// The picture behind picDoc and the pixel transfers the rest of the program makes with it. No
// widget: the window's picDoc paints part() and is told to repaint through refresh().
//
// The surface holds no copy of the picture: it shows a Document's pixels (the window's, or one of
// its own for a picture handled alone), a bottom-up 24-bit bitmap, so the window holds each
// picture once. Scan line y from the top is the Document's row height - 1 - y.
class PictureSurface {
public:
    // A surface over a Document of its own, for a picture handled alone, until show() says which
    // one it shows.
    explicit PictureSurface(QColor background = Qt::white);
    ~PictureSurface();
    // Not moved: a moved one would still show the Document the other one shows.
    PictureSurface(PictureSurface&&) = delete;
    PictureSurface& operator=(PictureSurface&&) = delete;

    // From here on the surface shows `doc`, which outlives it (the history ties the window's
    // surface to its document so).
    void show(Document& doc);

    // The Document takes the picture (its headers, geometry and pixels, as takePicture gives
    // them); transparent areas are composited over the background. Throws PictureTooLarge when
    // the picture cannot be held, the Document unchanged.
    void setPicture(const QImage& picture);

    // The whole picture top-down as a Format_BGR888 image of its own (padding 0), for whoever
    // keeps it (the clipboard, a printer); null when there is no picture. Throws std::bad_alloc.
    QImage image() const;
    // The part `r` of the picture (top-down coordinates, clipped to it) as kPartFormat, which
    // the raster engine draws as a plain copy (24-bit rows it blends pixel by pixel): what the
    // screen paints, converted for that part alone. Null when there is no memory for it.
    static constexpr QImage::Format kPartFormat = QImage::Format_RGB32;
    QImage part(const QRect& r) const;
    int width() const;
    int height() const;
    QColor background() const { return background_; }
    void setBackground(QColor c) { background_ = c; }

    // The picture takes `rows` scan lines of a bottom-up 24-bit bitmap, the first of them being
    // scan line `startRow`; the fill bytes of `bits` are not taken. Rows of the shown pixels
    // themselves are left as they are.
    void setDIBits(int startRow, int rows, const std::uint8_t* bits, const BitmapInfoHeader& info);
    // The reverse: scan lines of the picture into `bits` in the layout `info` describes; the fill
    // bytes at the end of each row are written as 0 (in the shown pixels too, when `bits` are
    // theirs).
    void getDIBits(int startRow, int rows, std::uint8_t* bits, const BitmapInfoHeader& info) const;
    // Inverts every bit of every pixel in the rectangle (DSTINVERT, top-down coordinates),
    // clipped to the picture.
    void invertRect(int x, int y, int w, int h);

    // Writes the picture as a snapshot-layout BMP, atomically.
    // Returns the id of the bytes written (SnapshotId.h), hashed as they are written.
    SnapshotId savePicture(const QString& path, const AtomicWriteOptions& options = {}) const;
    // The same bytes handed to `sink` (header, then the rows bottom-up), for writers that keep
    // them in memory.
    void writeSnapshot(const ByteSink& sink) const;

    // Repaint notification for whoever shows the picture.
    void setRefreshHandler(std::function<void()> handler) { refresh_ = std::move(handler); }
    void refresh() const {
        if (refresh_)
            refresh_();
    }

private:
    const std::uint8_t* row(int scan) const;
    std::uint8_t* row(int scan);

    std::unique_ptr<Document> own_;
    Document* doc_;
    QColor background_;
    std::function<void()> refresh_;
};

// Refuses, with PictureTooLarge, a picture whose snapshot pixel bytes would exceed 2^31 - 1.
void checkSurfaceLimit(std::int64_t width, std::int64_t height);

// `picture` as the surface takes it: Format_BGR888 (shared, not copied, when it is one already),
// transparent areas composited over `background`, the padding of each scan line 0. Throws
// PictureTooLarge when it cannot be held.
QImage surfaceImage(const QImage& picture, QColor background);

// The scan lines of `image` (as surfaceImage gives it) into the rows of `v`, which has its size:
// top-down to bottom-up.
void imageToRows(const QImage& image, const PixelView& v);

} // namespace kx
