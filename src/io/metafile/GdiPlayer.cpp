/*
 * Replays decoded metafile drawing commands through a QPainter, keeping a device context of its
 * own in `state_` and the created objects in `table_`. Drawing calls take logical coordinates and
 * record their extent in `bounds_`. Most shapes then either join `path_`, while a path is being
 * recorded, or go through prepare(), which applies the pending clip, the raster operation and the
 * mapping before anything is painted. The path and the clip are held in output coordinates, so a
 * later change of mapping leaves them where they are. With a null painter nothing is painted, but
 * bounds and state are still tracked.
 */
#include "io/metafile/GdiPlayer.h"

#include <algorithm>
#include <cmath>

#include <QFontMetricsF>
#include <QLineF>
#include <QLinearGradient>
#include <QPainterPathStroker>

#include "document/Failure.h"

namespace kx::metafile {
namespace {

// The values count up from 1 and are compared with the mode number taken by setMapMode(), so the
// order must stay as it is.
enum MapMode {
    MmText = 1,
    MmLoMetric,
    MmHiMetric,
    MmLoEnglish,
    MmHiEnglish,
    MmTwips,
    MmIsotropic,
    MmAnisotropic
};
enum ClipMode { RgnAnd = 1, RgnOr, RgnXor, RgnDiff, RgnCopy };
// A pen style packs several fields: the low four bits hold the line style, 0x0F00 the cap, 0xF000
// the join, and kPsGeometric is a flag above them. qtPen() takes them apart.
constexpr int kPsNull = 5, kPsUserStyle = 7, kPsGeometric = 0x10000;
constexpr int kBsSolid = 0, kBsNull = 1, kBsHatched = 2;
constexpr int kOpaque = 2;
constexpr int kR2Nop = 11, kR2CopyPen = 13;

// A code less one is a truth table whose bit 2 * pen + destination gives the result. Code 7 is
// 0110, an XOR; code 9 is 1000, an AND. Code 13 is the plain copy and shares the default with
// values out of range; code 11 leaves the destination alone and is stopped in prepare().
QPainter::CompositionMode rop2Mode(int rop2) {
    switch (rop2) {
    case 1:
        return QPainter::RasterOp_ClearDestination;
    case 2:
        return QPainter::RasterOp_NotSourceAndNotDestination;
    case 3:
        return QPainter::RasterOp_NotSourceAndDestination;
    case 4:
        return QPainter::RasterOp_NotSource;
    case 5:
        return QPainter::RasterOp_SourceAndNotDestination;
    case 6:
        return QPainter::RasterOp_NotDestination;
    case 7:
        return QPainter::RasterOp_SourceXorDestination;
    case 8:
        return QPainter::RasterOp_NotSourceOrNotDestination;
    case 9:
        return QPainter::RasterOp_SourceAndDestination;
    case 10:
        return QPainter::RasterOp_NotSourceXorDestination;
    case 12:
        return QPainter::RasterOp_NotSourceOrDestination;
    case 14:
        return QPainter::RasterOp_SourceOrNotDestination;
    case 15:
        return QPainter::RasterOp_SourceOrDestination;
    case 16:
        return QPainter::RasterOp_SetDestination;
    default:
        return QPainter::CompositionMode_SourceOver;
    }
}

// The ternary raster operations of the blit records that our painter can express. `source`
// tells whether the operation reads the source picture; `pattern` whether it paints the brush.
struct BlitOp {
    QPainter::CompositionMode mode = QPainter::CompositionMode_SourceOver;
    bool source = true;
    bool pattern = false;
    // The destination stays as it is, so stretchBlt() returns before touching the painter.
    bool nothing = false;
};

// Bits 16 to 23 of the code are a truth table over pattern (weight 4), source (weight 2) and
// destination (weight 1). 0x00CC0020 gives 0xCC, where the result equals the source.
BlitOp blitOp(std::uint32_t rop) {
    using C = QPainter::CompositionMode;
    switch ((rop >> 16) & 0xFF) {
    case 0xCC:
        return {C::CompositionMode_SourceOver, true, false, false};
    case 0xEE:
        return {C::RasterOp_SourceOrDestination, true, false, false};
    case 0x88:
        return {C::RasterOp_SourceAndDestination, true, false, false};
    case 0x66:
        return {C::RasterOp_SourceXorDestination, true, false, false};
    case 0x44:
        return {C::RasterOp_SourceAndNotDestination, true, false, false};
    case 0x33:
        return {C::RasterOp_NotSource, true, false, false};
    case 0x11:
        return {C::RasterOp_NotSourceAndNotDestination, true, false, false};
    case 0xBB:
        return {C::RasterOp_NotSourceOrDestination, true, false, false};
    case 0xF0:
        return {C::CompositionMode_SourceOver, false, true, false};
    case 0x5A:
        return {C::RasterOp_SourceXorDestination, false, true, false};
    case 0x55:
        return {C::RasterOp_NotDestination, false, false, false};
    case 0x00:
        return {C::RasterOp_ClearDestination, false, false, false};
    case 0xFF:
        return {C::RasterOp_SetDestination, false, false, false};
    case 0xAA:
        return {C::CompositionMode_SourceOver, false, false, true};
    default: {
        // Anything else: copy the source if the operation reads one, else paint the pattern.
        const int r = (rop >> 16) & 0xFF;
        // Bits 2, 3, 6 and 7 are the results with the source set, bits 0, 1, 4 and 5 those with it
        // clear; if both halves agree, the source does not matter. For 0xB8 they are 0x22 and
        // 0x30, so the source is read; for 0xA0 both are 0x20, so the brush is painted.
        const bool readsSource = ((r >> 2) & 0x33) != (r & 0x33);
        return {C::CompositionMode_SourceOver, readsSource, !readsSource, false};
    }
    }
}

// Empty input gives an empty path, which keeps points[0] from being read out of range.
QPainterPath polygonPath(const QPolygonF& points, bool close) {
    QPainterPath path;
    if (points.isEmpty())
        return path;
    path.moveTo(points[0]);
    for (qsizetype i = 1; i < points.size(); ++i)
        path.lineTo(points[i]);
    if (close)
        path.closeSubpath();
    return path;
}

// Appends curves of three points each, starting from the path's current point, which the caller
// must have set. Points left over at the end are dropped: 6 points from index 1 give one curve and
// leave two unused.
void addBeziers(QPainterPath& path, const QPolygonF& points, qsizetype from) {
    for (qsizetype i = from; i + 2 < points.size(); i += 3)
        path.cubicTo(points[i], points[i + 1], points[i + 2]);
}

double length(QPointF v) {
    return std::hypot(v.x(), v.y());
}

} // namespace

// The table gets its full size here and never grows, so every later index is checked against
// `tableSize`.
GdiPlayer::GdiPlayer(QPainter* painter, const QTransform& deviceToOutput, std::size_t tableSize,
                     QSizeF devicePixelsPerMm, bool antialias)
    : painter_(painter), deviceToOutput_(deviceToOutput), devicePerMm_(devicePixelsPerMm),
      antialias_(antialias), table_(tableSize) {}

// ---- mapping

void GdiPlayer::setMapMode(int mode) {
    // An unknown mode leaves the current one in force.
    if (mode >= MmText && mode <= MmAnisotropic)
        state_.mapMode = mode;
}

void GdiPlayer::setWindowExt(QSizeF s) {
    // pageTransform() divides by the window extent, so one with a zero side is refused and the
    // last usable one stays.
    if (s.width() == 0 || s.height() == 0)
        return;
    state_.windowExt = s;
    windowSet_ = true;
}

void GdiPlayer::setViewportExt(QSizeF s) {
    if (s.width() != 0 && s.height() != 0)
        state_.viewportExt = s;
}

void GdiPlayer::scaleWindowExt(double xNum, double xDen, double yNum, double yDen) {
    // Zero denominators are ignored here. A zero numerator gives a zero extent, which
    // setWindowExt() then refuses.
    if (xDen != 0 && yDen != 0)
        setWindowExt(QSizeF(state_.windowExt.width() * xNum / xDen,
                            state_.windowExt.height() * yNum / yDen));
}

void GdiPlayer::scaleViewportExt(double xNum, double xDen, double yNum, double yDen) {
    if (xDen != 0 && yDen != 0)
        setViewportExt(QSizeF(state_.viewportExt.width() * xNum / xDen,
                              state_.viewportExt.height() * yNum / yDen));
}

// Qt multiplies row vectors, so in a product the left transform acts first. Mode 2 therefore
// applies `t` before the existing world transform and mode 3 after it; mode 1 resets and mode 4
// replaces.
void GdiPlayer::modifyWorldTransform(const QTransform& t, int mode) {
    switch (mode) {
    case 1:
        state_.world = QTransform();
        break;
    case 2:
        state_.world = t * state_.world;
        break;
    case 3:
        state_.world = state_.world * t;
        break;
    case 4:
        state_.world = t;
        break;
    default:
        break;
    }
}

// Gives the mapping from page units to device pixels by window, viewport and map mode, without the
// world transform.
QTransform GdiPlayer::pageTransform() const {
    const State& s = state_;
    double sx = 1, sy = 1;
    const double mmX = devicePerMm_.width(), mmY = devicePerMm_.height();
    switch (s.mapMode) {
    case MmLoMetric:
        // The metric, English and twip modes have a fixed unit size, converted through
        // millimetres, and a y axis that points up, hence the minus. At 4 pixels per mm, 100 units
        // of 0.1 mm become 40 pixels.
        sx = mmX * 0.1, sy = -mmY * 0.1;
        break;
    case MmHiMetric:
        sx = mmX * 0.01, sy = -mmY * 0.01;
        break;
    case MmLoEnglish:
        sx = mmX * 0.254, sy = -mmY * 0.254;
        break;
    case MmHiEnglish:
        sx = mmX * 0.0254, sy = -mmY * 0.0254;
        break;
    case MmTwips:
        sx = mmX * 25.4 / 1440, sy = -mmY * 25.4 / 1440;
        break;
    case MmIsotropic:
    case MmAnisotropic:
        sx = s.viewportExt.width() / s.windowExt.width();
        sy = s.viewportExt.height() / s.windowExt.height();
        if (s.mapMode == MmIsotropic) {
            // Both axes take the smaller scale but keep their own sign, so shapes keep their
            // proportions and any mirroring. Scales of 2 and -1 become 1 and -1.
            const double m = std::min(std::abs(sx), std::abs(sy));
            sx = std::copysign(m, sx);
            sy = std::copysign(m, sy);
        }
        break;
    default:
        break;
    }
    // The offsets make the window origin land on the viewport origin. With a window origin of 100,
    // a scale of 2 and a viewport origin of 10 the offset is -190, and logical 100 maps to 10.
    return QTransform(sx, 0, 0, sy, s.viewportOrg.x() - s.windowOrg.x() * sx,
                      s.viewportOrg.y() - s.windowOrg.y() * sy);
}

double GdiPlayer::logicalToOutputScale() const {
    // The root of the area factor is a single scale for mappings that differ by axis: 2 across and
    // 8 down give 4. The absolute value lets mirrored mappings through.
    return std::sqrt(std::abs(fullTransform().determinant()));
}

void GdiPlayer::saveDc() {
    // The limit keeps a file that saves without restoring from using up memory, since each entry
    // is a whole copy of the state.
    if (saved_.size() >= 4096)
        throw Failure(QStringLiteral("metafile: too many saved states"));
    saved_.push_back(state_);
}

// A negative number counts back from the newest saved state, a positive one counts from 1 at the
// oldest. With three saved, -1 restores the third and keeps two, while 1 restores the first and
// keeps none. Zero and numbers beyond the stack are ignored. The object table and a path being
// recorded are not part of the state and stay as they are.
void GdiPlayer::restoreDc(int which) {
    std::size_t keep;
    if (which < 0) {
        // Widened before negating, because the smallest int has no positive counterpart.
        const std::size_t back = std::size_t(-std::int64_t(which));
        if (back > saved_.size())
            return;
        keep = saved_.size() - back;
    } else {
        if (which == 0 || std::size_t(which) > saved_.size())
            return;
        keep = std::size_t(which) - 1;
    }
    state_ = saved_[keep];
    saved_.resize(keep);
    // The clip came back with the state, but the painter still holds the previous one.
    clipDirty_ = true;
}

// ---- objects

void GdiPlayer::createObject(GdiObject object) {
    // The new object takes the lowest free slot. Later records refer to objects by slot number, so
    // this order decides which object they get.
    for (auto& slot : table_)
        if (std::holds_alternative<std::monostate>(slot)) {
            slot = std::move(object);
            return;
        }
    throw Failure(QStringLiteral("metafile: object table full"));
}

void GdiPlayer::createObjectAt(std::uint32_t index, GdiObject object) {
    if (index >= table_.size())
        throw Failure(QStringLiteral("metafile: object index %1 outside the table").arg(index));
    // Whatever was in the slot is replaced, without a check that it was free.
    table_[index] = std::move(object);
}

// Never returns null: an index outside the table throws. An empty slot comes back as
// std::monostate, and callers test for the type they need.
const GdiObject* GdiPlayer::object(std::uint32_t index) const {
    if (index >= table_.size())
        throw Failure(QStringLiteral("metafile: object index %1 outside the table").arg(index));
    return &table_[index];
}

void GdiPlayer::selectObject(std::uint32_t index) {
    // The high bit marks a stock object, whose number is in the remaining bits and has no slot in
    // the table.
    if (index & 0x80000000u) {
        selectStockObject(index & 0x7FFFFFFFu);
        return;
    }
    // Pens, brushes and fonts are copied into the state, so deleting or replacing the object later
    // does not affect them. A palette is kept as an index and so follows its slot. A region is not
    // kept as selected; it replaces the clip at once, under the current mapping. An empty slot
    // changes nothing.
    const GdiObject& o = *object(index);
    if (const auto* pen = std::get_if<Pen>(&o))
        state_.pen = *pen;
    else if (const auto* brush = std::get_if<Brush>(&o))
        state_.brush = *brush;
    else if (const auto* font = std::get_if<Font>(&o))
        state_.font = *font;
    else if (std::holds_alternative<Palette>(o))
        state_.palette = index;
    else if (const auto* region = std::get_if<Region>(&o))
        selectClipRegion(region->area, RgnCopy);
}

void GdiPlayer::selectStockObject(std::uint32_t stock) {
    auto solid = [](QColor c) {
        return Brush{kBsSolid, c, 0, {}};
    };
    switch (stock) {
    case 0:
        state_.brush = solid(Qt::white);
        break;
    case 1:
        state_.brush = solid(QColor(0xC0, 0xC0, 0xC0));
        break;
    case 2:
        state_.brush = solid(QColor(0x80, 0x80, 0x80));
        break;
    case 3:
        state_.brush = solid(QColor(0x40, 0x40, 0x40));
        break;
    case 4:
        state_.brush = solid(Qt::black);
        break;
    case 5:
        state_.brush = Brush{kBsNull, Qt::white, 0, {}};
        break;
    case 6:
        // Width 0 makes qtPen() choose a cosmetic pen of one pixel at any scale.
        state_.pen = Pen{0, 0, Qt::white, {}};
        break;
    case 7:
        state_.pen = Pen{0, 0, Qt::black, {}};
        break;
    case 8:
        state_.pen = Pen{kPsNull, 0, Qt::black, {}};
        break;
    case 10:
    case 11:
    case 12:
    case 13:
    case 14:
    case 16:
    case 17:
        state_.font = Font{};
        break;
    case 15:
        // This index lies beyond any table, so selectedPalette() returns null for it.
        state_.palette = 0xFFFFFFFF;
        break;
    case 18:
        state_.brush = solid(Qt::white);
        break;
    case 19:
        state_.pen = Pen{0, 0, Qt::black, {}};
        break;
    default:
        break;
    }
}

void GdiPlayer::deleteObject(std::uint32_t index) {
    if (index & 0x80000000u)
        return; // stock objects are never deleted
    // Called only for its range check, which throws before the table is written.
    object(index);
    table_[index] = std::monostate{};
    // The palette is the one selection held by index. Without this reset, a palette created later
    // in the same slot would count as selected.
    if (state_.palette == index)
        state_.palette = 0xFFFFFFFF;
}

const Palette* GdiPlayer::selectedPalette() const {
    // Also covers 0xFFFFFFFF, which stands for no palette from the table.
    if (state_.palette >= table_.size())
        return nullptr;
    return std::get_if<Palette>(&table_[state_.palette]);
}

void GdiPlayer::selectPalette(std::uint32_t index) {
    if (index & 0x80000000u) {
        state_.palette = 0xFFFFFFFF;
        return;
    }
    // An index in range that holds something other than a palette leaves the selection unchanged.
    if (std::holds_alternative<Palette>(*object(index)))
        state_.palette = index;
}

// ---- painting machinery

QPen GdiPlayer::qtPen() const {
    const Pen& p = state_.pen;
    const int style = p.style & 0xF;
    if (style == kPsNull)
        return Qt::NoPen;
    QPen pen(p.color);
    const double scale = logicalToOutputScale();
    // A pen narrower than 1.5 output pixels becomes a cosmetic line of one pixel, so it cannot
    // fade away at small scales. Width 10 at scale 0.1 is one pixel and thin; at scale 0.2 it is
    // two and wide.
    const bool wide = p.width * scale >= 1.5;
    if (!wide) {
        pen.setCosmetic(true);
        pen.setWidthF(1);
    } else {
        pen.setWidthF(p.width);
    }
    switch (p.style & 0x0F00) {
    case 0x100:
        pen.setCapStyle(Qt::SquareCap);
        break;
    case 0x200:
        pen.setCapStyle(Qt::FlatCap);
        break;
    default:
        pen.setCapStyle(Qt::RoundCap);
        break;
    }
    switch (p.style & 0xF000) {
    case 0x1000:
        pen.setJoinStyle(Qt::BevelJoin);
        break;
    case 0x2000:
        pen.setJoinStyle(Qt::MiterJoin);
        break;
    default:
        pen.setJoinStyle(Qt::RoundJoin);
        break;
    }
    pen.setMiterLimit(state_.miterLimit);
    // Dashes: cosmetic pens in device pixels; geometric ones in multiples of their width, and
    // only for pens made as geometric (a wide plain pen draws solid).
    const bool dashed = !wide || (p.style & kPsGeometric);
    QList<qreal> pattern;
    switch (style) {
    case 1:
        pattern = wide ? QList<qreal>{3, 1} : QList<qreal>{18, 6};
        break;
    case 2:
        pattern = wide ? QList<qreal>{1, 1} : QList<qreal>{3, 3};
        break;
    case 3:
        pattern = wide ? QList<qreal>{3, 1, 1, 1} : QList<qreal>{9, 6, 3, 6};
        break;
    case 4:
        pattern = wide ? QList<qreal>{3, 1, 1, 1, 1, 1} : QList<qreal>{9, 3, 3, 3, 3, 3};
        break;
    case kPsUserStyle:
        // Qt counts dash lengths in pen widths. A wide pen divides by its logical width, so 20
        // with width 4 gives 5. A thin one is a pixel wide and needs pixels, so 20 at scale 0.1
        // gives 2. The lower bound keeps every dash above zero.
        for (qreal d : p.dashes)
            pattern.append(std::max<qreal>(d / (wide ? p.width : 1.0 / scale), 0.01));
        break;
    default:
        break;
    }
    // Qt wants dashes and gaps in pairs. An empty or odd list leaves the line solid.
    if (dashed && pattern.size() >= 2 && pattern.size() % 2 == 0)
        pen.setDashPattern(pattern);
    return pen;
}

QBrush GdiPlayer::qtBrush(const Brush& b) const {
    switch (b.style) {
    case kBsNull:
        return Qt::NoBrush;
    case kBsHatched: {
        static const Qt::BrushStyle hatches[] = {Qt::HorPattern,   Qt::VerPattern,
                                                 Qt::FDiagPattern, Qt::BDiagPattern,
                                                 Qt::CrossPattern, Qt::DiagCrossPattern};
        // A hatch number outside the six known ones falls back to a solid fill.
        QBrush brush(b.color, b.hatch >= 0 && b.hatch < 6 ? hatches[b.hatch] : Qt::SolidPattern);
        // The painter's mapping also applies to the brush. Its inverse cancels that, so the hatch
        // lines keep their spacing in pixels at any scale.
        brush.setTransform(fullTransform().inverted());
        return brush;
    }
    case kBsSolid:
        return QBrush(b.color);
    default:
        if (b.pattern.isNull())
            return QBrush(b.color);
        {
            // Patterns stay aligned with the device's pixels, whatever the mapping.
            QBrush brush(b.pattern);
            brush.setTransform(fullTransform().inverted());
            return brush;
        }
    }
}

// Hands the clip to the painter only when it has changed. Whoever changes `state_.clip`, or
// restores the painter after a call to this, must set `clipDirty_`. May leave the painter with the
// identity transform.
void GdiPlayer::applyClip() {
    if (!clipDirty_)
        return;
    // Qt reads a clip path through the current transform, and the stored clip is already in output
    // coordinates.
    painter_->setTransform(QTransform());
    if (state_.clip)
        painter_->setClipPath(*state_.clip);
    else
        painter_->setClipping(false);
    clipDirty_ = false;
}

// On false nothing has been set up and the caller must not paint; this also covers a null painter.
// On true the painter is in logical coordinates.
bool GdiPlayer::prepare(int rop2) {
    if (!painter_ || rop2 == kR2Nop)
        return false;
    applyClip();
    painter_->setCompositionMode(rop2Mode(rop2));
    // Raster operations must hit exactly the same pixels each time (an XOR drawn twice cancels),
    // so only plain copies are smoothed.
    painter_->setRenderHint(QPainter::Antialiasing, antialias_ && rop2 == kR2CopyPen);
    // Comes after applyClip(), which may have reset the transform.
    painter_->setTransform(fullTransform());
    return true;
}

// Takes logical rectangles. The first one replaces the null rectangle, so the origin does not slip
// into the bounds.
void GdiPlayer::note(const QRectF& r) {
    const QRectF n = r.normalized();
    bounds_ = bounds_.isNull() ? n : bounds_.united(n);
}

void GdiPlayer::addToPath(const QPainterPath& logical) {
    // Mapped now rather than when the path is painted, so each part keeps the mapping in force
    // when it was added.
    path_.addPath(fullTransform().map(logical));
}

// While a path is being recorded, `fill` and `stroke` have no effect; the later path call decides
// how the shape is painted. Otherwise the fill goes first, so that the outline lies on top of it.
void GdiPlayer::draw(const QPainterPath& logical, bool fill, bool stroke) {
    note(logical.boundingRect());
    if (inPath_) {
        addToPath(logical);
        return;
    }
    if (!prepare(state_.rop2))
        return;
    QPainterPath path = logical;
    path.setFillRule(state_.polyFill == 2 ? Qt::WindingFill : Qt::OddEvenFill);
    if (fill && state_.brush.style != kBsNull) {
        // A hatch covers only its lines. In opaque mode the gaps show the background colour, which
        // has to be laid down first.
        if (state_.brush.style == kBsHatched && state_.bkMode == kOpaque)
            painter_->fillPath(path, state_.bkColor);
        painter_->fillPath(path, qtBrush(state_.brush));
    }
    if (stroke)
        painter_->strokePath(path, qtPen());
}

// ---- drawing

void GdiPlayer::moveTo(QPointF p) {
    state_.position = p;
    // Outside a path only the current position changes, and the next line starts from there.
    if (inPath_)
        path_.moveTo(fullTransform().map(p));
}

void GdiPlayer::lineTo(QPointF p) {
    if (inPath_) {
        // A path that begins with a line starts at the current position, which was set before
        // recording and is not yet in `path_`.
        if (path_.elementCount() == 0)
            path_.moveTo(fullTransform().map(state_.position));
        path_.lineTo(fullTransform().map(p));
        note(QRectF(state_.position, p));
    } else {
        QPainterPath line(state_.position);
        line.lineTo(p);
        draw(line, false, true);
    }
    state_.position = p;
}

void GdiPlayer::polyline(const QPolygonF& points) {
    if (points.size() < 2)
        return;
    draw(polygonPath(points, false), false, true);
}

void GdiPlayer::polylineTo(const QPolygonF& points) {
    for (const QPointF& p : points)
        lineTo(p);
}

void GdiPlayer::polygon(const QPolygonF& points) {
    if (points.size() < 2)
        return;
    draw(polygonPath(points, true), true, true);
}

void GdiPlayer::polyPolygon(const std::vector<QPolygonF>& polygons) {
    // All rings go into one path, so the fill rule works across them: with the odd-even rule a
    // ring inside another becomes a hole. Filling them one by one would paint over it.
    QPainterPath path;
    for (const QPolygonF& p : polygons)
        if (p.size() >= 2)
            path.addPath(polygonPath(p, true));
    draw(path, true, true);
}

void GdiPlayer::polyPolyline(const std::vector<QPolygonF>& polylines) {
    QPainterPath path;
    for (const QPolygonF& p : polylines)
        if (p.size() >= 2)
            path.addPath(polygonPath(p, false));
    draw(path, false, true);
}

void GdiPlayer::polyBezier(const QPolygonF& points) {
    // A start point and three more make the shortest curve.
    if (points.size() < 4)
        return;
    QPainterPath path(points[0]);
    addBeziers(path, points, 1);
    draw(path, false, true);
}

void GdiPlayer::polyBezierTo(const QPolygonF& points) {
    if (points.size() < 3)
        return;
    if (inPath_) {
        if (path_.elementCount() == 0)
            path_.moveTo(fullTransform().map(state_.position));
        const QTransform t = fullTransform();
        // The points are mapped one by one and added to the open figure. Going through draw()
        // would start a new figure instead.
        for (qsizetype i = 0; i + 2 < points.size(); i += 3)
            path_.cubicTo(t.map(points[i]), t.map(points[i + 1]), t.map(points[i + 2]));
        note(points.boundingRect());
    } else {
        QPainterPath path(state_.position);
        addBeziers(path, points, 0);
        draw(path, false, true);
    }
    // The position moves to the end of the last whole curve. With 7 points the remainder is 1, so
    // it is points[5].
    state_.position = points[points.size() - 1 - (points.size() % 3)];
}

// `types` needs an entry for every point. The low bit closes the figure after the point and the
// other bits give its kind: 6, 2, 3 is a move, a line, and a line that closes. A curve without its
// three points is drawn as a line.
void GdiPlayer::polyDraw(const QPolygonF& points, const std::vector<std::uint8_t>& types) {
    // PT_MOVETO 6, PT_LINETO 2, PT_BEZIERTO 4, PT_CLOSEFIGURE 1.
    QPainterPath path(state_.position);
    for (qsizetype i = 0; i < points.size(); ++i) {
        const int t = types[std::size_t(i)] & ~1;
        if (t == 6) {
            path.moveTo(points[i]);
        } else if (t == 4 && i + 2 < points.size()) {
            path.cubicTo(points[i], points[i + 1], points[i + 2]);
            // Skips to the curve's end point, so the close bit below is read from there.
            i += 2;
        } else {
            path.lineTo(points[i]);
        }
        if (types[std::size_t(i)] & 1)
            path.closeSubpath();
    }
    if (!points.isEmpty())
        state_.position = points.back();
    draw(path, false, true);
}

void GdiPlayer::rectangle(QRectF r) {
    QPainterPath path;
    path.addRect(r.normalized());
    draw(path, true, true);
}

void GdiPlayer::roundRect(QRectF r, QSizeF corner) {
    QPainterPath path;
    // `corner` is the full size of the corner ellipse, while Qt takes radii: 20 by 10 becomes 10
    // and 5.
    path.addRoundedRect(r.normalized(), std::abs(corner.width()) / 2,
                        std::abs(corner.height()) / 2);
    draw(path, true, true);
}

void GdiPlayer::ellipse(QRectF r) {
    QPainterPath path;
    path.addEllipse(r.normalized());
    draw(path, true, true);
}

QPainterPath GdiPlayer::arcPath(QRectF box, QPointF start, QPointF end, ArcKind kind) const {
    box = box.normalized();
    const QPointF c = box.center();
    // The lower bounds keep angleOf() from dividing by zero when the box is flat.
    const double rx = std::max(box.width() / 2, 1e-9), ry = std::max(box.height() / 2, 1e-9);
    // Dividing by the radii turns the ellipse into a circle, the way Qt measures arc angles. The y
    // difference is negated because Qt counts angles counter-clockwise while y grows downwards.
    auto angleOf = [&](QPointF p) {
        return std::atan2(-(p.y() - c.y()) / ry, (p.x() - c.x()) / rx) * 180 / M_PI;
    };
    const double a0 = angleOf(start);
    // `start` and `end` only give directions from the centre and need not lie on the ellipse. From
    // 0 to 90 degrees the sweep is 90 counter-clockwise and -270 clockwise. Equal directions give
    // a full turn, since a sweep of zero is pushed on by 360.
    double sweep = angleOf(end) - a0;
    // Counter-clockwise as the picture shows it: a mirroring mapping turns the logical sense.
    bool counterClockwise = state_.arcDirection != 2;
    if (fullTransform().determinant() < 0)
        counterClockwise = !counterClockwise;
    if (counterClockwise) {
        while (sweep <= 0)
            sweep += 360;
    } else {
        while (sweep >= 0)
            sweep -= 360;
    }
    QPainterPath path;
    if (kind == ArcKind::Pie) {
        path.moveTo(c);
        path.arcTo(box, a0, sweep);
        path.closeSubpath();
    } else {
        path.arcMoveTo(box, a0);
        if (kind == ArcKind::ArcTo) {
            // This kind first draws a line from the current position to the start of the arc.
            QPainterPath withLine(state_.position);
            withLine.lineTo(path.currentPosition());
            withLine.arcTo(box, a0, sweep);
            return withLine;
        }
        path.arcTo(box, a0, sweep);
        if (kind == ArcKind::Chord)
            path.closeSubpath();
    }
    return path;
}

void GdiPlayer::arc(QRectF box, QPointF start, QPointF end, ArcKind kind) {
    const QPainterPath path = arcPath(box, start, end, kind);
    const bool closed = kind == ArcKind::Chord || kind == ArcKind::Pie;
    if (kind == ArcKind::ArcTo) {
        if (inPath_) {
            if (path_.elementCount() == 0)
                path_.moveTo(fullTransform().map(state_.position));
            // connectPath() continues the open figure, where addPath() would begin a separate one.
            path_.connectPath(fullTransform().map(path));
            note(path.boundingRect());
        } else {
            draw(path, false, true);
        }
        // Of the four kinds only ArcTo moves the current position.
        state_.position = path.currentPosition();
        return;
    }
    draw(path, closed, true);
}

void GdiPlayer::angleArc(QPointF centre, double radius, double startDeg, double sweepDeg) {
    const QRectF box(centre.x() - radius, centre.y() - radius, 2 * radius, 2 * radius);
    QPainterPath path(state_.position);
    // A scratch path used only to find the point on the circle at `startDeg`, where the joining
    // line has to end.
    QPainterPath arcOnly;
    arcOnly.arcMoveTo(box, startDeg);
    path.lineTo(arcOnly.currentPosition());
    path.arcTo(box, startDeg, sweepDeg);
    if (inPath_) {
        path_.connectPath(fullTransform().map(path));
        note(path.boundingRect());
    } else {
        draw(path, false, true);
    }
    state_.position = path.currentPosition();
}

void GdiPlayer::setPixel(QPointF p, QColor c) {
    note(QRectF(p, QSizeF(0, 0)));
    if (!prepare(kR2CopyPen))
        return;
    // The point is mapped first and then painted unscaled, so exactly one output pixel is set at
    // any scale. (10.7, 3.2) colours pixel (10, 3).
    const QPointF o = fullTransform().map(p);
    painter_->setTransform(QTransform());
    painter_->fillRect(QRectF(std::floor(o.x()), std::floor(o.y()), 1, 1), c);
}

void GdiPlayer::fillRegion(const QPainterPath& logical, const Brush& brush) {
    note(logical.boundingRect());
    // Region fills are plain copies: they ignore the selected raster operation and are not added
    // to a path.
    if (!prepare(kR2CopyPen))
        return;
    painter_->fillPath(logical, qtBrush(brush));
}

void GdiPlayer::frameRegion(const QPainterPath& logical, const Brush& brush, QSizeF frame) {
    note(logical.boundingRect());
    if (!prepare(kR2CopyPen))
        return;
    QPainterPathStroker stroker;
    // A stroke straddles the outline, so it is made twice as wide and the half outside is cut off
    // below. A frame of 3 gives a stroke of 6, with 3 left inside.
    stroker.setWidth(2 * std::max(std::abs(frame.width()), std::abs(frame.height())));
    painter_->fillPath(stroker.createStroke(logical).intersected(logical), qtBrush(brush));
}

void GdiPlayer::invertRegion(const QPainterPath& logical) {
    note(logical.boundingRect());
    // Code 6 inverts the destination, so the white passed below has no influence.
    if (!prepare(6))
        return;
    painter_->fillPath(logical, Qt::white);
}

// ---- text

QFont GdiPlayer::qtFont(double& ascent, double& descent) const {
    const Font& f = state_.font;
    const QTransform t = fullTransform();
    // The length of a mapped unit vector gives the scale of its axis even when the mapping rotates
    // or mirrors.
    const double sy = length(t.map(QPointF(0, 1)) - t.map(QPointF(0, 0)));
    const double sx = length(t.map(QPointF(1, 0)) - t.map(QPointF(0, 0)));
    QFont font(f.face.isEmpty() ? QStringLiteral("Sans Serif") : f.face);
    font.setWeight(QFont::Weight(std::clamp(f.weight == 0 ? 400 : f.weight, 100, 900)));
    font.setItalic(f.italic);
    font.setUnderline(f.underline);
    font.setStrikeOut(f.strikeOut);
    font.setKerning(false);
    // The output image is set to 72 dots per inch, so a point is a pixel.
    double em = f.height < 0 ? -f.height * sy : 0;
    if (f.height > 0) {
        // A negative height gives the em size directly, a positive one the whole cell. The font is
        // measured at size 100 to find the ratio: if ascent plus descent is 120 there, a height of
        // 24 at scale 1 needs size 20.
        font.setPointSizeF(100);
        const QFontMetricsF m(font, painter_ ? painter_->device() : nullptr);
        const double cell = m.ascent() + m.descent();
        em = cell > 0 ? f.height * sy * 100 / cell : f.height * sy;
    } else if (f.height == 0) {
        em = 13;
    }
    // Beyond a few thousand pixels a glyph is no longer text one reads, only a cost.
    em = std::clamp(em, 0.5, 4000.0);
    font.setPointSizeF(em);
    if (f.width != 0) {
        // Measured after the size is set, since the stretch is a percentage of the natural average
        // width. A wanted width of 6 against an average of 8 gives 75.
        const QFontMetricsF m(font, painter_ ? painter_->device() : nullptr);
        const double average = m.averageCharWidth();
        if (average > 0)
            font.setStretch(
                std::clamp(int(std::lround(100 * std::abs(f.width) * sx / average)), 1, 4000));
    }
    const QFontMetricsF m(font, painter_ ? painter_->device() : nullptr);
    ascent = m.ascent();
    descent = m.descent();
    return font;
}

void GdiPlayer::textOut(QPointF reference, const QString& text, const std::vector<double>& advances,
                        const std::vector<double>& verticalAdvances, int options, QRectF rect) {
    // With this bit set the text starts at the current position rather than at `reference`, and
    // the position then moves on by the text's width.
    const bool updateCp = state_.textAlign & 1;
    if (updateCp)
        reference = state_.position;
    note(QRectF(reference, QSizeF(0, 0)));
    if (options & kEtoOpaque)
        note(rect);
    const QTransform t = fullTransform();
    const double sx = length(t.map(QPointF(1, 0)) - t.map(QPointF(0, 0)));
    double logicalWidth = 0;
    for (double a : advances)
        logicalWidth += a;
    if (!painter_ || sx == 0) {
        if (updateCp)
            state_.position.rx() += logicalWidth;
        return;
    }
    if (state_.rop2 == kR2Nop)
        return;
    applyClip();
    // Everything set from here on, including the extra clip rectangle, is undone by the restore()
    // at the end.
    painter_->save();
    painter_->setCompositionMode(QPainter::CompositionMode_SourceOver);
    if (options & (kEtoOpaque | kEtoClipped)) {
        painter_->setTransform(t);
        if (options & kEtoOpaque) {
            painter_->setRenderHint(QPainter::Antialiasing, false);
            painter_->fillRect(rect.normalized(), state_.bkColor);
        }
        if (options & kEtoClipped)
            painter_->setClipRect(rect.normalized(), Qt::IntersectClip);
    }
    double ascent = 0, descent = 0;
    const QFont font = qtFont(ascent, descent);
    const QFontMetricsF metrics(font, painter_->device());
    const bool glyphIndices = options & kEtoGlyphIndex;
    double width = 0;
    // Given advances are logical and are scaled to pixels. Otherwise the text is measured in
    // pixels and divided back, because the current position is logical.
    if (!advances.empty()) {
        width = logicalWidth * sx;
    } else if (!glyphIndices) {
        width = metrics.horizontalAdvance(text) + state_.charExtra * sx * text.size();
        logicalWidth = width / sx;
    }
    const QPointF origin = t.map(reference);
    // Glyphs are drawn in a frame that is only moved and rotated, so a mirrored mapping does not
    // mirror the letters. abs() keeps them upright too: an x axis of (-1, 0) gives angle 0 rather
    // than 180. Escapement is in tenths of a degree counter-clockwise, while Qt rotates clockwise,
    // hence the minus.
    const QPointF xAxis = t.map(reference + QPointF(1, 0)) - origin;
    const double angle =
        -state_.font.escapement / 10.0 + std::atan2(xAxis.y(), std::abs(xAxis.x())) * 180 / M_PI;
    QTransform place;
    place.translate(origin.x(), origin.y());
    place.rotate(angle);
    painter_->setTransform(place);
    double x = 0;
    if ((state_.textAlign & 6) == 6)
        x = -width / 2;
    else if ((state_.textAlign & 6) == 2)
        x = -width;
    // drawText() takes the baseline. For top alignment it lies one ascent below the reference
    // point, for bottom alignment one descent above it. The value 24 means the baseline itself and
    // matches neither test.
    double y = 0;
    if ((state_.textAlign & 24) == 8)
        y = -descent;
    else if ((state_.textAlign & 24) == 0)
        y = ascent;
    // Skipped when the caller's opaque rectangle has already been filled with this colour.
    if (state_.bkMode == kOpaque && !(options & kEtoOpaque)) {
        painter_->setRenderHint(QPainter::Antialiasing, false);
        painter_->fillRect(QRectF(x, y - ascent, width, ascent + descent), state_.bkColor);
    }
    painter_->setRenderHint(QPainter::Antialiasing, true);
    painter_->setRenderHint(QPainter::TextAntialiasing, true);
    painter_->setFont(font);
    painter_->setPen(state_.textColor);
    // Glyph indices name glyphs of a font we may not have; such text is left out.
    if (!glyphIndices) {
        if (advances.empty()) {
            if (state_.charExtra == 0) {
                painter_->drawText(QPointF(x, y), text);
            } else {
                // Qt is given one character at a time, so that the extra spacing can be added
                // after each.
                for (QChar ch : text) {
                    painter_->drawText(QPointF(x, y), QString(ch));
                    x += metrics.horizontalAdvance(ch) + state_.charExtra * sx;
                }
            }
        } else {
            double dy = 0;
            for (qsizetype i = 0; i < text.size(); ++i) {
                qsizetype n = 1;
                // Both halves of a surrogate pair must be drawn together to form one character.
                // Each half has its own entry in `advances`, so the loop below adds both.
                if (text[i].isHighSurrogate() && i + 1 < text.size() &&
                    text[i + 1].isLowSurrogate())
                    n = 2;
                painter_->drawText(QPointF(x, y + dy), text.mid(i, n));
                for (qsizetype k = i; k < i + n && std::size_t(k) < advances.size(); ++k) {
                    x += advances[std::size_t(k)] * sx;
                    if (std::size_t(k) < verticalAdvances.size())
                        dy -= verticalAdvances[std::size_t(k)] * sx;
                }
                i += n - 1;
            }
        }
    }
    painter_->restore();
    clipDirty_ = true;
    if (updateCp)
        state_.position.rx() += logicalWidth;
}

// ---- pictures

void GdiPlayer::stretchBlt(QRectF destination, const QImage& image, QRectF source,
                           std::uint32_t rop) {
    // The raster operation comes from the record and not from `state_.rop2`, so the painter is set
    // up here rather than through prepare().
    note(destination);
    const BlitOp op = blitOp(rop);
    if (op.nothing || !painter_)
        return;
    applyClip();
    painter_->setTransform(fullTransform());
    painter_->setCompositionMode(op.mode);
    painter_->setRenderHint(QPainter::Antialiasing, false);
    // Operations that need no picture fill the rectangle. One that reads a picture but was given
    // none falls through both branches and paints nothing.
    if (!op.source || image.isNull()) {
        const QRectF r = destination.normalized();
        if (op.pattern)
            painter_->fillRect(r, qtBrush(state_.brush));
        else if (!op.source)
            painter_->fillRect(r, Qt::white); // the operation ignores the colour
        return;
    }
    if (source.width() == 0 || source.height() == 0)
        return;
    // Only plain copies are smoothed when scaled. Other operations work on the bits of each pixel,
    // and blended colours would change the result.
    const bool copy = op.mode == QPainter::CompositionMode_SourceOver;
    painter_->setRenderHint(
        QPainter::SmoothPixmapTransform,
        copy && (destination.width() != source.width() || destination.height() != source.height()));
    // Source rectangle onto destination rectangle, mirrored where either has a negative side.
    const QTransform fit = QTransform::fromTranslate(-source.x(), -source.y()) *
                           QTransform::fromScale(destination.width() / source.width(),
                                                 destination.height() / source.height()) *
                           QTransform::fromTranslate(destination.x(), destination.y());
    painter_->setTransform(fit * fullTransform());
    const QImage picture = copy ? image : image.convertToFormat(QImage::Format_RGB32);
    // Drawn in place in source coordinates; `fit` carries it to the destination. The rectangle is
    // normalized because the mirroring is already part of `fit`.
    painter_->drawImage(source.normalized().topLeft(), picture, source.normalized());
}

void GdiPlayer::alphaBlend(QRectF destination, const QImage& image, QRectF source,
                           int constantAlpha, bool sourceAlpha) {
    note(destination);
    if (!painter_ || image.isNull() || source.width() == 0 || source.height() == 0)
        return;
    painter_->save();
    painter_->setOpacity(constantAlpha / 255.0);
    // Without per-pixel alpha the fourth byte must not count, so the picture is made opaque and
    // only the constant opacity applies.
    const QImage picture = sourceAlpha ? image : image.convertToFormat(QImage::Format_RGB32);
    stretchBlt(destination, picture, source, 0x00CC0020);
    painter_->restore();
    // stretchBlt() may have applied the clip after save() and cleared the flag. restore() has
    // taken that clip away again, so it must be set anew.
    clipDirty_ = true;
}

void GdiPlayer::transparentBlt(QRectF destination, const QImage& image, QRectF source, QColor key) {
    if (image.isNull()) {
        note(destination);
        return;
    }
    // This format guarantees one 32-bit QRgb per pixel, which the row access below relies on. The
    // comparison leaves out alpha, and a match becomes fully transparent.
    QImage keyed = image.convertToFormat(QImage::Format_ARGB32);
    const QRgb k = key.rgb() & 0xFFFFFF;
    for (int y = 0; y < keyed.height(); ++y) {
        auto* row = reinterpret_cast<QRgb*>(keyed.scanLine(y));
        for (int x = 0; x < keyed.width(); ++x)
            if ((row[x] & 0xFFFFFF) == k)
                row[x] = 0;
    }
    stretchBlt(destination, keyed, source, 0x00CC0020);
}

void GdiPlayer::gradientRect(QRectF r, QColor from, QColor to, bool vertical) {
    note(r);
    if (!prepare(kR2CopyPen))
        return;
    // The ends are taken before normalizing, so `from` stays at the rectangle's own origin even
    // when its width or height is negative.
    QLinearGradient g(r.topLeft(), vertical ? r.bottomLeft() : r.topRight());
    g.setColorAt(0, from);
    g.setColorAt(1, to);
    painter_->setRenderHint(QPainter::Antialiasing, false);
    painter_->fillRect(r.normalized(), g);
}

void GdiPlayer::gradientTriangle(const QPolygonF& triangle, QColor mean) {
    note(triangle.boundingRect());
    if (!prepare(kR2CopyPen))
        return;
    QPainterPath path;
    path.addPolygon(triangle);
    // The triangle is filled with the one colour the caller passes in.
    painter_->fillPath(path, mean);
}

// ---- paths

void GdiPlayer::beginPath() {
    // Starting again discards a path that was begun but not used.
    path_ = QPainterPath();
    inPath_ = true;
}

void GdiPlayer::abortPath() {
    path_ = QPainterPath();
    inPath_ = false;
}

void GdiPlayer::closeFigure() {
    if (inPath_)
        path_.closeSubpath();
}

void GdiPlayer::fillPath() {
    if (painter_ && state_.rop2 != kR2Nop && state_.brush.style != kBsNull) {
        prepare(state_.rop2);
        // `path_` is already in output coordinates, so the mapping set by prepare() must not apply
        // to it a second time.
        painter_->setTransform(QTransform());
        path_.setFillRule(state_.polyFill == 2 ? Qt::WindingFill : Qt::OddEvenFill);
        QBrush brush = qtBrush(state_.brush);
        // qtBrush() cancels the logical mapping, which is not in force here; with the identity the
        // pattern again follows the pixels.
        brush.setTransform(QTransform());
        painter_->fillPath(path_, brush);
    }
    path_ = QPainterPath();
}

void GdiPlayer::strokePath() {
    if (painter_ && state_.rop2 != kR2Nop) {
        QPen pen = qtPen();
        prepare(state_.rop2);
        // The pen's width is logical but the path is in pixels: width 10 at scale 0.5 becomes 5.
        // Dashes follow, being multiples of the width. A cosmetic pen is in pixels already.
        if (!pen.isCosmetic())
            pen.setWidthF(pen.widthF() * logicalToOutputScale());
        painter_->setTransform(QTransform());
        painter_->strokePath(path_, pen);
    }
    path_ = QPainterPath();
}

void GdiPlayer::strokeAndFillPath() {
    // fillPath() empties `path_`, so a copy is put back for the stroke.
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
    // The stroker works on a path in output coordinates, so the width is converted just as in
    // strokePath().
    stroker.setWidth(pen.isCosmetic() ? 1 : pen.widthF() * logicalToOutputScale());
    stroker.setCapStyle(pen.capStyle());
    stroker.setJoinStyle(pen.joinStyle());
    path_ = stroker.createStroke(path_);
}

void GdiPlayer::selectClipPath(int mode) {
    path_.setFillRule(state_.polyFill == 2 ? Qt::WindingFill : Qt::OddEvenFill);
    // No mapping is needed, as path and clip share output coordinates. Using the path as a clip
    // also ends its recording.
    combineClip(path_, mode);
    path_ = QPainterPath();
    inPath_ = false;
}

// ---- clipping

void GdiPlayer::combineClip(const QPainterPath& output, int mode) {
    // No clip means everything: a rectangle far beyond any picture stands for it.
    QPainterPath everything;
    everything.addRect(QRectF(-1e7, -1e7, 2e7, 2e7));
    const QPainterPath current = state_.clip.value_or(everything);
    switch (mode) {
    case RgnAnd:
        state_.clip = current.intersected(output);
        break;
    case RgnOr:
        // Without a clip everything is visible already, and a union cannot add to it.
        if (state_.clip)
            state_.clip = current.united(output);
        break;
    case RgnXor:
        // What lies in exactly one of the two areas: each without the other, joined.
        state_.clip = current.subtracted(output).united(output.subtracted(current));
        break;
    case RgnDiff:
        state_.clip = current.subtracted(output);
        break;
    case RgnCopy:
        state_.clip = output;
        break;
    default:
        return;
    }
    clipDirty_ = true;
}

void GdiPlayer::intersectClipRect(QRectF logical) {
    QPainterPath p;
    p.addRect(logical.normalized());
    // The rectangle is mapped as a path, so it stays exact when the mapping rotates it.
    combineClip(fullTransform().map(p), RgnAnd);
}

void GdiPlayer::excludeClipRect(QRectF logical) {
    QPainterPath p;
    p.addRect(logical.normalized());
    combineClip(fullTransform().map(p), RgnDiff);
}

void GdiPlayer::selectClipRegion(const std::optional<QPainterPath>& logical, int mode) {
    if (!logical) {
        // Copying "no region" removes the clip altogether; with any other mode there is nothing to
        // combine.
        if (mode == RgnCopy) {
            state_.clip.reset();
            clipDirty_ = true;
        }
        return;
    }
    combineClip(fullTransform().map(*logical), mode);
}

void GdiPlayer::selectClipDeviceRegion(const std::optional<QPainterPath>& device, int mode) {
    if (!device) {
        if (mode == RgnCopy) {
            state_.clip.reset();
            clipDirty_ = true;
        }
        return;
    }
    // These regions are in device pixels, so only the step from device to output applies, without
    // window, viewport or world transform.
    combineClip(deviceToOutput_.map(*device), mode);
}

void GdiPlayer::offsetClip(QPointF logicalOffset) {
    if (!state_.clip)
        return;
    const QTransform t = fullTransform();
    // Subtracting the mapped origin leaves scale and rotation but drops the shift. At scale 2 with
    // an origin of 10, an offset of 5 maps to 20, and 20 - 10 moves the clip by 10.
    const QPointF d = t.map(logicalOffset) - t.map(QPointF(0, 0));
    state_.clip->translate(d);
    clipDirty_ = true;
}

} // namespace kx::metafile
