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
    // The rasterizer keeps a scan line's edges in order, and a crossing of a fill with many
    // edges on its line costs more than one of a simple shape, as long as they fall on distinct
    // pixels: measured, up to 65 times as much (a polygon of 30,000 self-crossing edges over
    // 1,000 x 1,000 pixels took 40 s, 15,000 thin rectangles of as many crossings 0.6 s, 2,000
    // edges across 100 pixels a tenth of those across 1,000). A crossing of a fill counts once
    // for every this many edges on its line (at most as many as the shape is wide in pixels), up
    // to this many times: the budget's worst fill then takes about 6 s, its simplest about 1 s.
    static constexpr double kEdgesPerLineForOneMore = 100, kMaxCrossingWeight = 13;

    // The first one made on a thread is the file's; those made while it lives (the pictures the
    // file holds, drawn with it) count their work against it too, so that a file's pictures
    // together take no more than one picture may.
    explicit DrawingWork(QRectF picture);
    ~DrawingWork();
    DrawingWork(const DrawingWork&) = delete;
    DrawingWork& operator=(const DrawingWork&) = delete;

    // Counts the path's edges as they land on the picture (`strokeWidth`: the width of the pen
    // in pixels, whose outline has edges on both sides when it is wide; kFill for a fill) and
    // throws Failure beyond the budget. Returns how many edges cross an average scan line of the
    // shape.
    static constexpr double kFill = -1;
    double charge(const QPainterPath& path, const QTransform& toOutput, double strokeWidth = kFill);
    // A rectangle of pixels (blits, text cells).
    void chargeArea(const QRectF& output);
    // A record that creates, selects or deletes an object: as much as a small shape's edges, so
    // that the largest number of records a file may hold stays within the budget.
    static constexpr double kObjectRecordCrossings = 8;
    void chargeObjectRecord();

    double crossings() const { return crossings_; }

private:
    void add(double crossings, double cover);
    void check() const;

    DrawingWork* file_; // the file's, when this is a picture it holds
    QRectF picture_;
    double maxCover_;
    double crossings_ = 0, cover_ = 0;
};

} // namespace kx::metafile
