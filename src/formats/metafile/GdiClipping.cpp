#include "formats/metafile/GdiPlayer.h"

namespace kx::metafile {

void GdiPlayer::combineClip(const QPainterPath& output, int mode) {
    // No clip means everything: a rectangle far beyond any picture stands for it.
    QPainterPath everything;
    everything.addRect(QRectF(-1e7, -1e7, 2e7, 2e7));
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
    if (!logical) {
        if (mode == RGN_COPY) {
            state().clip.reset();
            clipDirty_ = true;
        }
        return;
    }
    combineClip(fullTransform().map(*logical), mode);
}

void GdiPlayer::selectClipDeviceRegion(const std::optional<QPainterPath>& device, int mode) {
    if (!device) {
        if (mode == RGN_COPY) {
            state().clip.reset();
            clipDirty_ = true;
        }
        return;
    }
    combineClip(deviceToOutput_.map(*device), mode);
}

void GdiPlayer::offsetClip(QPointF logicalOffset) {
    if (!state().clip)
        return;
    const QTransform t = fullTransform();
    const QPointF d = t.map(logicalOffset) - t.map(QPointF(0, 0));
    state().clip->translate(d);
    clipDirty_ = true;
}

} // namespace kx::metafile
