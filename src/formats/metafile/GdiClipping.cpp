#include "formats/metafile/GdiPlayer.h"

#include <QRegion>

#include <cmath>
#include <optional>

namespace kx::metafile {
namespace {

// Beyond this many elements (some 80 rectangles) a clip of rectangles is combined as a region of
// whole pixels, as the system keeps it: the paths' own operations grow with the square of their
// edges, and a file that excludes 2,000 small rectangles took 92 s.
constexpr int kMaxPreciseClipElements = 400;

// The union of rects[first, last): halves at a time, so that each union stays small.
QRegion unite(const QList<QRect>& rects, qsizetype first, qsizetype last) {
    if (last - first == 1)
        return QRegion(rects[first]);
    const qsizetype middle = first + (last - first) / 2;
    return unite(rects, first, middle) | unite(rects, middle, last);
}

// A path of axis-aligned rectangles only, as the region of the pixels it covers; nothing for any
// other shape, or where `snap` is false and a corner falls between pixels.
std::optional<QRegion> rectangles(const QPainterPath& path, bool snap) {
    if (path.elementCount() % 5 != 0)
        return std::nullopt;
    QList<QRect> rects;
    rects.reserve(path.elementCount() / 5);
    for (int i = 0; i < path.elementCount(); i += 5) {
        QPointF p[5];
        for (int k = 0; k < 5; ++k)
            p[k] = path.elementAt(i + k);
        if (!path.elementAt(i).isMoveTo() || p[4] != p[0])
            return std::nullopt;
        for (int k = 1; k < 5; ++k)
            if (!path.elementAt(i + k).isLineTo() ||
                (p[k].x() != p[k - 1].x() && p[k].y() != p[k - 1].y()))
                return std::nullopt;
        const QRectF r = QRectF(p[0], p[2]).normalized();
        const QRect whole(QPoint(int(std::lround(r.left())), int(std::lround(r.top()))),
                          QPoint(int(std::lround(r.right())), int(std::lround(r.bottom()))));
        if (!snap && QRectF(whole.topLeft(), whole.bottomRight()) != r)
            return std::nullopt;
        if (whole.right() > whole.left() && whole.bottom() > whole.top())
            rects.append(whole.adjusted(0, 0, -1, -1));
    }
    return rects.isEmpty() ? QRegion() : unite(rects, 0, rects.size());
}

// `current` (or its pixels, where they are kept) combined with `output` as regions where both
// are rectangles, snapped to pixels once `current` is large; nothing where either is another
// shape.
std::optional<QRegion> combinedRectangles(const QPainterPath& current,
                                          const std::optional<QRegion>& currentPixels,
                                          const QPainterPath& output, int mode) {
    const int elements = currentPixels ? currentPixels->rectCount() * 5 : current.elementCount();
    const bool snap = elements > kMaxPreciseClipElements;
    const std::optional<QRegion> a = currentPixels ? currentPixels : rectangles(current, snap);
    if (!a)
        return std::nullopt;
    const std::optional<QRegion> b = rectangles(output, snap);
    if (!b)
        return std::nullopt;
    switch (mode) {
    case RGN_AND:
        return *a & *b;
    case RGN_OR:
        return *a | *b;
    case RGN_XOR:
        return *a ^ *b;
    case RGN_DIFF:
        return *a - *b;
    default:
        return std::nullopt;
    }
}

} // namespace

void GdiPlayer::clipPathFromPixels() {
    if (!state().clipPathDue)
        return;
    QPainterPath path;
    path.addRegion(*state().clipPixels);
    state().clip = std::move(path);
    state().clipPathDue = false;
}

void GdiPlayer::combineClip(const QPainterPath& output, int mode) {
    // No clip means everything: a rectangle far beyond any picture stands for it.
    QPainterPath everything;
    everything.addRect(QRectF(-1e7, -1e7, 2e7, 2e7));
    if (mode != RGN_COPY && (mode != RGN_OR || state().clip)) {
        // Where the pixels are kept, the path (due or not) is not read.
        if (std::optional<QRegion> combined = combinedRectangles(
                state().clip.value_or(everything), state().clipPixels, output, mode)) {
            state().clip = QPainterPath();
            state().clipPixels = std::move(combined);
            state().clipPathDue = true;
            clipDirty_ = true;
            return;
        }
    }
    clipPathFromPixels();
    state().clipPixels.reset();
    const QPainterPath current = state().clip.value_or(everything);
    switch (mode) {
    case RGN_AND:
        state().clip = current.intersected(output);
        break;
    case RGN_OR:
        if (state().clip)
            state().clip = current.united(output);
        break;
    case RGN_XOR:
        state().clip = current.subtracted(output).united(output.subtracted(current));
        break;
    case RGN_DIFF:
        state().clip = current.subtracted(output);
        break;
    case RGN_COPY:
        state().clip = output;
        break;
    default:
        return;
    }
    clipDirty_ = true;
}

void GdiPlayer::intersectClipRect(QRectF logical) {
    QPainterPath p;
    p.addRect(logical.normalized());
    combineClip(fullTransform().map(p), RGN_AND);
}

void GdiPlayer::excludeClipRect(QRectF logical) {
    QPainterPath p;
    p.addRect(logical.normalized());
    combineClip(fullTransform().map(p), RGN_DIFF);
}

void GdiPlayer::selectClipRegion(const std::optional<QPainterPath>& logical, int mode) {
    selectOutputClip(logical ? std::optional(fullTransform().map(*logical)) : std::nullopt, mode);
}

void GdiPlayer::selectClipDeviceRegion(const std::optional<QPainterPath>& device, int mode) {
    selectOutputClip(device ? std::optional(deviceToOutput_.map(*device)) : std::nullopt, mode);
}

void GdiPlayer::selectOutputClip(const std::optional<QPainterPath>& output, int mode) {
    if (!output) {
        // No region: only a copy does anything, and it removes the clip.
        if (mode == RGN_COPY) {
            state().clip.reset();
            state().clipPixels.reset();
            state().clipPathDue = false;
            clipDirty_ = true;
        }
        return;
    }
    combineClip(*output, mode);
}

void GdiPlayer::offsetClip(QPointF logicalOffset) {
    if (!state().clip)
        return;
    const QTransform t = fullTransform();
    const QPointF d = t.map(logicalOffset) - t.map(QPointF(0, 0));
    if (state().clipPixels && d == d.toPoint()) {
        state().clipPixels->translate(d.toPoint());
        if (!state().clipPathDue)
            state().clip->translate(d);
    } else {
        clipPathFromPixels();
        state().clipPixels.reset();
        state().clip->translate(d);
    }
    clipDirty_ = true;
}

} // namespace kx::metafile
