// The path bracket: figures collected in output pixels, then filled, stroked or clipped.
#include "formats/metafile/GdiPlayer.h"

#include <QPainterPathStroker>

namespace kx::metafile {

void GdiPlayer::beginPath() {
    path_ = QPainterPath();
    inPath_ = true;
}

void GdiPlayer::abortPath() {
    path_ = QPainterPath();
    inPath_ = false;
}

// Outside a bracket this does nothing, so figures still waiting after endPath stay as they are.
void GdiPlayer::closeFigure() {
    if (inPath_)
        path_.closeSubpath();
}

void GdiPlayer::fillPath() {
    // Noted before the painter is tested, so a painterless pass reports XOR fills too.
    filledInXor_ |= state().brush.style != kBsNull && state().rop2 == R2_XORPEN;
    if (painter_ && state().rop2 != R2_NOP && state().brush.style != kBsNull) {
        prepare(state().rop2);
        // path_ is already in output pixels; the logical mapping that prepare set would be applied
        // to it a second time.
        painter_->setTransform(QTransform());
        path_.setFillRule(state().polyFill == 2 ? Qt::WindingFill : Qt::OddEvenFill);
        QBrush brush = qtBrush(state().brush);
        // qtBrush gives patterns the inverse of the logical mapping. No mapping is in force here,
        // so that inverse would itself distort them.
        brush.setTransform(QTransform());
        chargeFill(path_, QTransform());
        painter_->fillPath(path_, brush);
    }
    path_ = QPainterPath();
}

void GdiPlayer::strokePath() {
    if (painter_ && state().rop2 != R2_NOP) {
        QPen pen = qtPen();
        prepare(state().rop2);
        // Widths that are not cosmetic are logical, but this stroke runs in output pixels: width 3
        // at scale 2 becomes 6.
        if (!pen.isCosmetic())
            pen.setWidthF(pen.widthF() * logicalToOutputScale());
        if (pen.style() != Qt::NoPen) {
            prepareStroke(path_, QTransform(), pen.isCosmetic() ? 0 : pen.widthF());
            painter_->strokePath(path_, pen);
        }
    }
    path_ = QPainterPath();
}

void GdiPlayer::strokeAndFillPath() {
    // fillPath empties path_, so the stroke needs its own copy.
    const QPainterPath kept = path_;
    fillPath();
    path_ = kept;
    strokePath();
}

void GdiPlayer::flattenPath() {
    // Qt draws the curves themselves; a flattened path looks the same.
}

void GdiPlayer::widenPath() {
    QPen pen = qtPen();
    QPainterPathStroker stroker;
    stroker.setWidth(pen.isCosmetic() ? 1 : pen.widthF() * logicalToOutputScale());
    stroker.setCapStyle(pen.capStyle());
    stroker.setJoinStyle(pen.joinStyle());
    // The outline replaces the path, so a later fill or clip takes the area the pen would cover.
    path_ = stroker.createStroke(path_);
}

void GdiPlayer::selectClipPath(int mode) {
    path_.setFillRule(state().polyFill == 2 ? Qt::WindingFill : Qt::OddEvenFill);
    combineClip(path_, mode);
    path_ = QPainterPath();
    inPath_ = false;
}

} // namespace kx::metafile
