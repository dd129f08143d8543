#include "formats/metafile/DrawingWork.h"

#include <algorithm>
#include <cmath>

#include "files/Failure.h"

namespace kx::metafile {

DrawingWork::DrawingWork(QRectF picture)
    : picture_(picture),
      maxCover_(std::max(kMinCover, kMaxCoverPerPixel * picture.width() * picture.height())) {}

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
        if (!e.isMoveTo())
            crossings += std::abs(y - previous.y()) + 1;
        previous = QPointF(p.x(), y);
        top = std::min(top, y), bottom = std::max(bottom, y);
        left = std::min(left, p.x()), right = std::max(right, p.x());
    }
    if (strokeWidth > 1)
        crossings *= 2;
    double perLine = 0, distinctPerLine = 0;
    if (bottom >= top) {
        const QRectF box = QRectF(QPointF(left, top), QPointF(right, bottom))
                               .adjusted(-strokeWidth, -strokeWidth, strokeWidth, strokeWidth)
                               .intersected(picture_);
        const double wide = std::max(0.0, box.width() + 1);
        cover_ += wide * std::max(0.0, box.height() + 1);
        perLine = crossings / (bottom - top + 1);
        distinctPerLine = std::min(perLine, wide);
    }
    // A thin pen's lines are drawn one by one, not filled: only fills and wide outlines weigh.
    crossings_ += filled ? crossings * std::clamp(distinctPerLine / kEdgesPerLineForOneMore, 1.0,
                                                  kMaxCrossingWeight)
                         : crossings;
    check();
    return perLine;
}

void DrawingWork::chargeArea(const QRectF& output) {
    const QRectF r = output.normalized().intersected(picture_);
    cover_ += (r.width() + 1) * (r.height() + 1);
    check();
}

void DrawingWork::chargeObjectRecord() {
    crossings_ += kObjectRecordCrossings;
    check();
}

void DrawingWork::check() {
    if (crossings_ > kMaxCrossings || cover_ > maxCover_)
        throw Failure(QStringLiteral("metafile: drawing beyond the work one picture may take"));
}

} // namespace kx::metafile
