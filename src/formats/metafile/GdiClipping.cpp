#include "formats/metafile/GdiPlayer.h"
#include "formats/metafile/MetafileSupport.h"

#include <QRegion>

#include <cmath>
#include <optional>

namespace kx::metafile {
namespace {

// Beyond this many elements (some 80 rectangles) a clip of rectangles is combined as a region of
// whole pixels, as the system keeps it: the paths' own operations grow with the square of their
// edges, and a file that excludes 2,000 small rectangles took 92 s.
constexpr int kMaxPreciseClipElements = 400;

// `current` (or its pixels, where they are kept) combined with `output` as regions where both
// are rectangles, snapped to pixels once `current` is large; nothing where either is another
// shape.
std::optional<QRegion> combinedRectangles(const QPainterPath& current,
                                          const std::optional<QRegion>& currentPixels,
                                          const QPainterPath& output, int mode) {
    const int elements = currentPixels ? currentPixels->rectCount() * 5 : current.elementCount();
    const bool snap = elements > kMaxPreciseClipElements;
    const std::optional<QRegion> a =
        currentPixels ? currentPixels : pixelsOfRectangles(current, snap);
    if (!a)
        return std::nullopt;
    const std::optional<QRegion> b = pixelsOfRectangles(output, snap);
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
