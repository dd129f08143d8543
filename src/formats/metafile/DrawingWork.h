#pragma once

#include <QPainterPath>
#include <QRectF>
#include <QTransform>

namespace kx::metafile {

// The work a picture's fills and strokes ask of the rasterizer, counted before each is drawn so
// that a file cannot hold the program for minutes: the scan lines every edge crosses, and the
// pixels each shape covers. Beyond the budget the file is refused (the format message).
class DrawingWork {
public:
    // Edge crossings in all; a fill's cost grows with the scan lines each of its edges spans.
    static constexpr double kMaxCrossings = 50e6;
    // Pixels covered in all, as a multiple of the picture's pixels plus a floor.
    static constexpr double kMaxCoverPerPixel = 400, kMinCover = 1e9;
    // Above this many edges crossing an average scan line a fill is drawn without smoothing:
    // the smoothing rasterizer's cost grows with the square of a self-crossing shape's edges.
    static constexpr double kMaxSmoothedEdgesPerLine = 8;

    explicit DrawingWork(QRectF picture);

    // Counts the path's edges as they land on the picture (`stroke`: the width of a wide pen
    // in pixels, whose outline has edges on both sides) and throws Failure beyond the budget.
    // Returns how many edges cross an average scan line of the shape.
    double charge(const QPainterPath& path, const QTransform& toOutput, double strokeWidth = 0);
    // A rectangle of pixels (blits, text cells).
    void chargeArea(const QRectF& output);
    // A record that creates, selects or deletes an object: as much as a small shape's edges, so
    // that the largest number of records a file may hold stays within the budget.
    static constexpr double kObjectRecordCrossings = 8;
    void chargeObjectRecord();

    double crossings() const { return crossings_; }

private:
    void check();

    QRectF picture_;
    double maxCover_;
    double crossings_ = 0, cover_ = 0;
};

} // namespace kx::metafile
