/*
 * Adds up two estimates of drawing cost, edge crossings and covered pixels, and throws as soon as
 * either passes its limit. A path adds to both, a plain area only to the cover and an object
 * record only to the crossings. An object made while another is registered on its thread passes
 * its charges on to that one through a plain pointer, so the registered one must outlive it.
 */
#include "formats/metafile/DrawingWork.h"

#include <algorithm>
#include <cmath>

#include "files/Failure.h"

namespace kx::metafile {

namespace {

thread_local DrawingWork* tFileWork = nullptr;

} // namespace

DrawingWork::DrawingWork(QRectF picture)
    : file_(tFileWork), picture_(picture),
      maxCover_(std::max(kMinCover, kMaxCoverPerPixel * picture.width() * picture.height())) {
    if (file_ == nullptr)
        tFileWork = this;
}

DrawingWork::~DrawingWork() {
    // Only the registered object clears the pointer; a nested one leaves it in place.
    if (tFileWork == this)
        tFileWork = nullptr;
}

void DrawingWork::add(double crossings, double cover) {
    crossings_ += crossings;
    cover_ += cover;
    check();
    if (file_ != nullptr)
        file_->add(crossings, cover);
}

double DrawingWork::charge(const QPainterPath& path, const QTransform& toOutput,
                           double strokeWidth) {
    const bool filled = strokeWidth == kFill || strokeWidth > 1;
    strokeWidth = std::max(0.0, strokeWidth);
    double crossings = 0;
    double top = INFINITY, bottom = -INFINITY, left = INFINITY, right = -INFINITY;
    QPointF previous;
    for (int i = 0; i < path.elementCount(); ++i) {
        const QPainterPath::Element e = path.elementAt(i);
        const QPointF p = toOutput.map(QPointF(e.x, e.y));
        // Scan lines outside the picture cost the rasterizer nothing.
        const double y = std::clamp(p.y(), picture_.top() - 1, picture_.bottom() + 1);
        // The extra 1 makes horizontal edges count too. Curve control points are elements as well,
        // so a curve is measured along its control polygon.
        if (!e.isMoveTo())
            crossings += std::abs(y - previous.y()) + 1;
        previous = QPointF(p.x(), y);
        top = std::min(top, y), bottom = std::max(bottom, y);
        left = std::min(left, p.x()), right = std::max(right, p.x());
    }
    if (strokeWidth > 1)
        crossings *= 2;
    double perLine = 0, distinctPerLine = 0, cover = 0;
    // An empty path leaves bottom at minus infinity and skips this, adding nothing.
    if (bottom >= top) {
        const QRectF box = QRectF(QPointF(left, top), QPointF(right, bottom))
                               .adjusted(-strokeWidth, -strokeWidth, strokeWidth, strokeWidth)
                               .intersected(picture_);
        const double wide = std::max(0.0, box.width() + 1);
        cover = wide * std::max(0.0, box.height() + 1);
        // A rectangle 100 pixels high has two sides of 101 and two level edges of 1: 204 / 101,
        // about 2 edges a line.
        perLine = crossings / (bottom - top + 1);
        distinctPerLine = std::min(perLine, wide);
    }
    // A thin pen's lines are drawn one by one, not filled: only fills and wide outlines weigh.
    add(filled ? crossings *
                     std::clamp(distinctPerLine / kEdgesPerLineForOneMore, 1.0, kMaxCrossingWeight)
               : crossings,
        cover);
    return perLine;
}

void DrawingWork::chargeArea(const QRectF& output) {
    // Mirrored rectangles have negative sizes, which would otherwise spoil the product. One wholly
    // outside the picture still counts as 1.
    const QRectF r = output.normalized().intersected(picture_);
    add(0, (r.width() + 1) * (r.height() + 1));
}

void DrawingWork::chargeObjectRecord() {
    add(kObjectRecordCrossings, 0);
}

void DrawingWork::check() const {
    if (crossings_ > kMaxCrossings || cover_ > maxCover_)
        throw Failure(QStringLiteral("metafile: drawing beyond the work one picture may take"));
}

} // namespace kx::metafile
