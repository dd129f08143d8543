#pragma once

#include <cstdint>
#include <functional>

#include <QColor>
#include <QImage>
#include <QString>

#include "document/Bmp.h"
#include "files/PosixFile.h"
#include "files/SnapshotId.h"

namespace kx {

struct Document;

// The persistent image behind picDoc and the pixel transfers the rest of the program makes with
// it. No widget: the window's picDoc paints image() and is told to repaint through refresh().
//
// The image is kept as Format_BGR888, whose scan lines are byte for byte the rows of a 24-bit
// bitmap (blue, green, red, padded to 4 bytes), so every transfer is a plain row copy.
class PictureSurface {
public:
    explicit PictureSurface(QColor background = Qt::white) : background_(background) {}

    // Takes the picture's size and rebuilds the persistent image from it; transparent areas are
    // composited over the background. Throws PictureTooLarge when the image cannot be held.
    void setPicture(const QImage& picture);

    // Takes over the image of another surface (one a picture was staged on) and repaints.
    void adoptImage(PictureSurface& other) {
        image_ = std::move(other.image_);
        other.image_ = QImage();
        refresh();
    }

    // Exchanges the image with `other` and repaints: for putting back a replaced picture.
    void swapImage(QImage& other) {
        image_.swap(other);
        refresh();
    }

    const QImage& image() const { return image_; }
    int width() const { return image_.width(); }
    int height() const { return image_.height(); }
    QColor background() const { return background_; }
    void setBackground(QColor c) { background_ = c; }

    // Gives the surface an image of its own when it shares one (with the clipboard, say), so that
    // the pixel transfers below write without copying it first. Throws std::bad_alloc, with the
    // image unchanged, when there is no memory for the copy.
    void makeWritable();

    // The persistent image takes `rows` scan lines of a bottom-up 24-bit bitmap, the first of
    // them being scan line `startRow`.
    void setDIBits(int startRow, int rows, const std::uint8_t* bits, const BitmapInfoHeader& info);
    // The reverse: scan lines of the image into `bits` in the layout `info` describes; the fill
    // bytes at the end of each row are written as 0.
    void getDIBits(int startRow, int rows, std::uint8_t* bits, const BitmapInfoHeader& info) const;
    // Inverts every bit of every pixel in the rectangle (DSTINVERT), clipped to the image.
    void invertRect(int x, int y, int w, int h);

    // Writes the image as a snapshot-layout BMP, atomically.
    // Returns the id of the bytes written (SnapshotId.h), hashed as they are written.
    SnapshotId savePicture(const QString& path, const AtomicWriteOptions& options = {}) const;
    // The same bytes handed to `sink` (header, then the rows bottom-up), for writers that keep
    // them in memory.
    void writeSnapshot(const ByteSink& sink) const;

    // Repaint notification for whoever shows the image.
    void setRefreshHandler(std::function<void()> handler) { refresh_ = std::move(handler); }
    void refresh() const {
        if (refresh_)
            refresh_();
    }

private:
    QImage image_;
    QColor background_;
    std::function<void()> refresh_;
};

// Refuses, with PictureTooLarge, a picture whose snapshot pixel bytes would exceed 2^31 - 1.
void checkSurfaceLimit(std::int64_t width, std::int64_t height);

// The Document's pixels onto the surface, as every step that changes them ends: the fill bytes
// set to 0 first (snapshots hold 0 there, and nothing may depend on what an operation left in
// them), then SetDIBits of the whole picture. Throws std::bad_alloc, changing nothing on the
// surface, when its image is shared and cannot be copied.
void pushPixels(Document& doc, PictureSurface& surface);

} // namespace kx
