/*
 * Turns drawing calls into Qt paths and paints them under the current device context. Most shape
 * methods build a path in logical units and hand it to draw, which widens the logical bounds and
 * then either adds the path to the open bracket or paints it, fill first and stroke second.
 * Painting starts with prepare, which brings clip, raster mode, smoothing and transform up to
 * date; chargeFill and prepareStroke rely on what it leaves behind and must follow a successful
 * call. Clip changes are only marked in clipDirty_ and reach the painter at the next prepare.
 */
#include "formats/metafile/GdiPlayer.h"

#include <algorithm>
#include <cmath>

#include "files/Failure.h"

namespace kx::metafile {
namespace {

QPainter::CompositionMode rop2Mode(int rop2) {
    switch (rop2) {
    case R2_BLACK:
        return QPainter::RasterOp_ClearDestination;
    case R2_NOTMERGEPEN:
        return QPainter::RasterOp_NotSourceAndNotDestination;
    case R2_MASKNOTPEN:
        return QPainter::RasterOp_NotSourceAndDestination;
    case R2_NOTCOPYPEN:
        return QPainter::RasterOp_NotSource;
    case R2_MASKPENNOT:
        return QPainter::RasterOp_SourceAndNotDestination;
    case R2_NOT:
        return QPainter::RasterOp_NotDestination;
    case R2_XORPEN:
        return QPainter::RasterOp_SourceXorDestination;
    case R2_NOTMASKPEN:
        return QPainter::RasterOp_NotSourceOrNotDestination;
    case R2_MASKPEN:
        return QPainter::RasterOp_SourceAndDestination;
    case R2_NOTXORPEN:
        return QPainter::RasterOp_NotSourceXorDestination;
    case R2_MERGENOTPEN:
        return QPainter::RasterOp_NotSourceOrDestination;
    case R2_MERGEPENNOT:
        return QPainter::RasterOp_SourceOrNotDestination;
    case R2_MERGEPEN:
        return QPainter::RasterOp_SourceOrDestination;
    case R2_WHITE:
        return QPainter::RasterOp_SetDestination;
    default:
        // Plain copying and unknown codes end here. R2_NOP never arrives, because prepare returns
        // before asking for a mode.
        return QPainter::CompositionMode_SourceOver;
    }
}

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

// The path must already stand at the curve's start point. An incomplete last group is dropped:
// with 6 points from index 1, points 1 to 3 make a segment and points 4 and 5 are ignored.
void addBeziers(QPainterPath& path, const QPolygonF& points, qsizetype from) {
    for (qsizetype i = from; i + 2 < points.size(); i += 3)
        path.cubicTo(points[i], points[i + 1], points[i + 2]);
}

} // namespace

GdiPlayer::GdiPlayer(QPainter* painter, const QTransform& deviceToOutput, std::size_t tableSize,
                     QSizeF devicePixelsPerMm, bool antialias)
    : painter_(painter), deviceToOutput_(deviceToOutput), antialias_(antialias),
      dc_(devicePixelsPerMm), objects_(tableSize) {
    // The work budget is sized by the output device, so a painterless pass has none and chargeArea
    // must test for it.
    if (painter_ && painter_->device())
        work_.emplace(QRectF(0, 0, painter_->device()->width(), painter_->device()->height()));
}

// The geometric mean of the two axis scales, since a pen has a single width: scales of 2 and 8
// give a determinant of 16 and a result of 4. A mirroring mapping has a negative determinant,
// hence the absolute value.
double GdiPlayer::logicalToOutputScale() const {
    return std::sqrt(std::abs(fullTransform().determinant()));
}

// The clip belongs to the restored state, so the painter's own clip may no longer match it.
void GdiPlayer::restoreDc(int which) {
    if (dc_.restore(which))
        clipDirty_ = true;
}

// ---- objects

GdiObject GdiPlayer::objectOrStock(std::uint32_t index) const {
    return (index & kStockFlag) ? stockObject(index & ~kStockFlag) : objects_.at(index);
}

// Pens, brushes and fonts are copied, so they outlive their table slot. A palette is kept as its
// slot index, so later changes to its entries show in colours resolved afterwards. A stock palette
// means kNoPalette, for which color uses the default table.
void GdiPlayer::selectObject(std::uint32_t index) {
    const GdiObject o = objectOrStock(index);
    DcState& s = state();
    if (const auto* pen = std::get_if<Pen>(&o))
        s.pen = *pen;
    else if (const auto* brush = std::get_if<Brush>(&o))
        s.brush = *brush;
    else if (const auto* font = std::get_if<Font>(&o))
        s.font = *font;
    else if (std::holds_alternative<Palette>(o))
        s.palette = (index & kStockFlag) ? kNoPalette : index;
    else if (const auto* region = std::get_if<Region>(&o))
        selectClipRegion(region->area, RGN_COPY);
}

void GdiPlayer::deleteObject(std::uint32_t index) {
    if (index & kStockFlag)
        return; // stock objects are never deleted
    objects_.remove(index);
    // The selection is only an index; left in place, it would refer to whatever object fills the
    // slot next.
    if (state().palette == index)
        state().palette = kNoPalette;
}

void GdiPlayer::selectPalette(std::uint32_t index) {
    if (index & kStockFlag) {
        state().palette = kNoPalette;
        return;
    }
    // An index that holds something other than a palette leaves the current selection alone.
    if (std::holds_alternative<Palette>(objects_.at(index)))
        state().palette = index;
}

QColor GdiPlayer::color(std::uint32_t colorRef) const {
    // A direct colour has red lowest: 0x00FF8000 gives red 0, green 0x80, blue 0xFF. 0x01000005
    // instead asks for entry 5, which is (0x80, 0, 0x80) in the default table.
    if (colorRef >> 24 != 1)
        return QColor(int(colorRef & 0xFF), int((colorRef >> 8) & 0xFF),
                      int((colorRef >> 16) & 0xFF));
    // The system's default palette: its twenty static colours.
    static const std::vector<QColor> kDefault = {
        {0, 0, 0},          {0x80, 0, 0},       {0, 0x80, 0},       {0x80, 0x80, 0},
        {0, 0, 0x80},       {0x80, 0, 0x80},    {0, 0x80, 0x80},    {0xC0, 0xC0, 0xC0},
        {0xC0, 0xDC, 0xC0}, {0xA6, 0xCA, 0xF0}, {0xFF, 0xFB, 0xF0}, {0xA0, 0xA0, 0xA4},
        {0x80, 0x80, 0x80}, {0xFF, 0, 0},       {0, 0xFF, 0},       {0xFF, 0xFF, 0},
        {0, 0, 0xFF},       {0xFF, 0, 0xFF},    {0, 0xFF, 0xFF},    {0xFF, 0xFF, 0xFF}};
    // The slot is looked up on each call. If it does not hold a palette, get_if gives null and the
    // default table is used.
    const Palette* selected = state().palette == kNoPalette
                                  ? nullptr
                                  : std::get_if<Palette>(&objects_.at(state().palette));
    const std::vector<QColor>& entries = selected ? selected->entries : kDefault;
    const std::size_t index = colorRef & 0xFFFF;
    return index < entries.size() ? entries[index] : QColor(Qt::black);
}

void GdiPlayer::setPaletteEntries(std::uint32_t index, std::size_t start, const Palette& entries) {
    GdiObject* o = objects_.find(index);
    auto* palette = o ? std::get_if<Palette>(o) : nullptr;
    // Start and count are limited separately before they are added, so the sum cannot overflow and
    // the palette cannot grow past twice the limit.
    if (!palette || start > kMaxPaletteEntries || entries.entries.size() > kMaxPaletteEntries)
        return;
    auto& e = palette->entries;
    // A gap before the new entries becomes black: writing 2 entries at 6 into a palette of 4 makes
    // it 8 long, with 4 and 5 black.
    if (e.size() < start + entries.entries.size())
        e.resize(start + entries.entries.size(), Qt::black);
    std::copy(entries.entries.begin(), entries.entries.end(), e.begin() + std::ptrdiff_t(start));
}

// A size that is too large is cut to the limit rather than refused. Shrinking drops the last
// entries, growing adds black ones.
void GdiPlayer::resizePalette(std::uint32_t index, std::size_t entries) {
    GdiObject* o = objects_.find(index);
    if (auto* palette = o ? std::get_if<Palette>(o) : nullptr)
        palette->entries.resize(std::min(entries, kMaxPaletteEntries), Qt::black);
}

// ---- painting machinery

void GdiPlayer::applyClip() {
    if (!clipDirty_)
        return;
    // Qt maps a clip path through the transform in force when it is set, and the clip is held in
    // output pixels.
    painter_->setTransform(QTransform());
    // This has to come before state().clip is read, as it may renew that path.
    clipPathFromPixels();
    if (state().clip)
        painter_->setClipPath(*state().clip);
    else
        painter_->setClipping(false);
    clipDirty_ = false;
}

// On success the painter is left in logical coordinates. The transform is set last because
// applyClip may have reset it.
bool GdiPlayer::prepare(int rop2) {
    if (!painter_ || rop2 == R2_NOP)
        return false;
    applyClip();
    painter_->setCompositionMode(rop2Mode(rop2));
    // Raster operations must hit exactly the same pixels each time (an XOR drawn twice cancels),
    // so only plain copies are smoothed.
    smoothAllowed_ = antialias_ && rop2 == R2_COPYPEN;
    painter_->setRenderHint(QPainter::Antialiasing, smoothAllowed_);
    painter_->setTransform(fullTransform());
    return true;
}

// Can only take smoothing away, never grant it where prepare refused it. The hint is set anew for
// each path, so one crowded path does not leave later ones unsmoothed.
void GdiPlayer::chargeFill(const QPainterPath& path, const QTransform& toOutput) {
    const double perLine = work_->charge(path, toOutput);
    painter_->setRenderHint(QPainter::Antialiasing,
                            smoothAllowed_ && perLine <= DrawingWork::kMaxSmoothedEdgesPerLine);
}

// A coordinate names a pixel, whose centre Qt puts half a pixel further right and down: a pen of
// an odd number of pixels is centred there, so that a line along the axes covers whole pixels
// instead of two half-covered rows.
void GdiPlayer::prepareStroke(const QPainterPath& path, const QTransform& toOutput, double width) {
    // Thin pens keep their smoothing however crowded the path is; wider ones lose it above the
    // limit.
    const double perLine = work_->charge(path, toOutput, width);
    painter_->setRenderHint(QPainter::Antialiasing,
                            smoothAllowed_ &&
                                (width <= 1 || perLine <= DrawingWork::kMaxSmoothedEdgesPerLine));
    // LibreOffice shows a line drawn in XOR in its pen's colour, whatever lies beneath; XOR
    // fills (the masks of its own gradients) it keeps.
    if (state().rop2 == R2_XORPEN)
        painter_->setCompositionMode(QPainter::CompositionMode_SourceOver);
    // Width 0 stands for one pixel and counts as odd, 3.4 rounds to 3 and is shifted, 4 is not.
    // The shift comes after toOutput, so it is half an output pixel at any scale.
    const bool odd = std::max(1L, std::lround(width)) % 2 == 1;
    painter_->setTransform(odd ? toOutput * QTransform::fromTranslate(0.5, 0.5) : toOutput);
}

void GdiPlayer::chargeArea(const QRectF& output) {
    if (work_)
        work_->chargeArea(output);
}

void GdiPlayer::note(const QRectF& r) {
    // A line drawn leftwards or upwards arrives with negative sizes: from (10, 10) to (4, 2) the
    // width is -6.
    const QRectF n = r.normalized();
    bounds_ = bounds_.isNull() ? n : bounds_.united(n);
}

// Mapping at the moment of adding fixes each figure in place, so later changes of the mapping do
// not move it.
void GdiPlayer::addToPath(const QPainterPath& logical) {
    path_.addPath(fullTransform().map(logical));
}

// Bounds and the XOR flag are recorded before anything can return, so they also hold for a
// painterless pass and inside a path bracket.
void GdiPlayer::draw(const QPainterPath& logical, bool fill, bool stroke) {
    note(logical.boundingRect());
    filledInXor_ |= fill && state().brush.style != kBsNull && state().rop2 == R2_XORPEN;
    if (inPath_) {
        addToPath(logical);
        return;
    }
    if (!prepare(state().rop2))
        return;
    QPainterPath path = logical;
    // Of two nested squares drawn in the same direction, winding fills both, while the odd-even
    // rule leaves the inner one as a hole.
    path.setFillRule(state().polyFill == 2 ? Qt::WindingFill : Qt::OddEvenFill);
    const QTransform toOutput = fullTransform();
    // The fill must precede the stroke: prepareStroke may shift the transform by half a pixel and
    // replace an XOR mode, and neither is undone here.
    if (fill && state().brush.style != kBsNull) {
        chargeFill(path, toOutput);
        // A hatch paints only its lines, so in opaque mode the background colour goes underneath
        // first.
        if (state().brush.style == kBsHatched && state().bkMode == kOpaque)
            painter_->fillPath(path, state().bkColor);
        painter_->fillPath(path, qtBrush(state().brush));
    }
    if (stroke) {
        const QPen pen = qtPen();
        if (pen.style() != Qt::NoPen) {
            prepareStroke(path, toOutput,
                          pen.isCosmetic() ? 0 : pen.widthF() * logicalToOutputScale());
            painter_->strokePath(path, pen);
        }
    }
}

// ---- drawing

void GdiPlayer::moveTo(QPointF p) {
    state().position = p;
    if (inPath_)
        path_.moveTo(fullTransform().map(p));
}

void GdiPlayer::lineTo(QPointF p) {
    if (inPath_) {
        // Without a start point Qt would begin the figure at the output's origin instead of the
        // current position.
        if (path_.elementCount() == 0)
            path_.moveTo(fullTransform().map(state().position));
        path_.lineTo(fullTransform().map(p));
        note(QRectF(state().position, p));
    } else {
        QPainterPath line(state().position);
        line.lineTo(p);
        draw(line, false, true);
    }
    // Updated last, because both branches start from the old position.
    state().position = p;
}

void GdiPlayer::polyline(const QPolygonF& points) {
    if (points.size() < 2)
        return;
    draw(polygonPath(points, false), false, true);
}

// Each segment goes through lineTo, which moves the current position along and handles an open
// bracket.
void GdiPlayer::polylineTo(const QPolygonF& points) {
    for (const QPointF& p : points)
        lineTo(p);
}

void GdiPlayer::polygon(const QPolygonF& points) {
    if (points.size() < 2)
        return;
    draw(polygonPath(points, true), true, true);
}

// All rings share one path, so the fill rule works across them and an inner ring can cut a hole.
void GdiPlayer::polyPolygon(const std::vector<QPolygonF>& polygons) {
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
    if (points.size() < 4)
        return;
    // Starts at the first given point; the current position is neither used nor changed.
    QPainterPath path(points[0]);
    addBeziers(path, points, 1);
    draw(path, false, true);
}

void GdiPlayer::polyBezierTo(const QPolygonF& points) {
    if (points.size() < 3)
        return;
    if (inPath_) {
        if (path_.elementCount() == 0)
            path_.moveTo(fullTransform().map(state().position));
        const QTransform t = fullTransform();
        for (qsizetype i = 0; i + 2 < points.size(); i += 3)
            path_.cubicTo(t.map(points[i]), t.map(points[i + 1]), t.map(points[i + 2]));
        // This branch bypasses draw, so it has to record the bounds itself.
        note(points.boundingRect());
    } else {
        QPainterPath path(state().position);
        addBeziers(path, points, 0);
        draw(path, false, true);
    }
    // The end of the last complete segment: of 7 points one is left over, so the position becomes
    // point 5.
    state().position = points[points.size() - 1 - (points.size() % 3)];
}

// The caller must supply at least one type for each point.
void GdiPlayer::polyDraw(const QPolygonF& points, const std::vector<std::uint8_t>& types) {
    // PT_MOVETO 6, PT_LINETO 2, PT_BEZIERTO 4, PT_CLOSEFIGURE 1.
    QPainterPath path(state().position);
    for (qsizetype i = 0; i < points.size(); ++i) {
        // The lowest bit only asks for closing, so it is masked off first: type 3 is a line that
        // then closes its figure.
        const int t = types[std::size_t(i)] & ~1;
        if (t == 6) {
            path.moveTo(points[i]);
        } else if (t == 4 && i + 2 < points.size()) {
            // A curve takes three points, and i moves to the last of them so that the closing bit
            // is read from the end point. With fewer than three points left, the point is joined
            // by a line.
            path.cubicTo(points[i], points[i + 1], points[i + 2]);
            i += 2;
        } else {
            path.lineTo(points[i]);
        }
        if (types[std::size_t(i)] & 1)
            path.closeSubpath();
    }
    if (!points.isEmpty())
        state().position = points.back();
    draw(path, false, true);
}

void GdiPlayer::rectangle(QRectF r) {
    QPainterPath path;
    path.addRect(r.normalized());
    draw(path, true, true);
}

void GdiPlayer::roundRect(QRectF r, QSizeF corner) {
    QPainterPath path;
    // The corner is given as a full ellipse size and Qt wants radii: 20 by 10 becomes 10 and 5.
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
    // A flat box would otherwise divide by zero in angleOf.
    const double rx = std::max(box.width() / 2, 1e-9), ry = std::max(box.height() / 2, 1e-9);
    // Qt counts angles anticlockwise with y upwards, hence the minus. Dividing by the radii
    // measures on the ellipse stretched to a circle: in a box 200 by 100, the corner above right
    // of the centre lies at 45 degrees.
    auto angleOf = [&](QPointF p) {
        return std::atan2(-(p.y() - c.y()) / ry, (p.x() - c.x()) / rx) * 180 / M_PI;
    };
    const double a0 = angleOf(start);
    double sweep = angleOf(end) - a0;
    // Counter-clockwise as the picture shows it: a mirroring mapping turns the logical sense.
    bool counterClockwise = state().arcDirection != 2;
    if (fullTransform().determinant() < 0)
        counterClockwise = !counterClockwise;
    // Brings the sweep to the wanted sign. From 170 to -170 degrees the difference is -340:
    // anticlockwise that becomes 20, clockwise it stays. Equal start and end points give a full
    // turn.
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
        // Without this move, arcTo would first draw a line from the path's origin.
        path.arcMoveTo(box, a0);
        if (kind == ArcKind::ArcTo) {
            QPainterPath withLine(state().position);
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
                path_.moveTo(fullTransform().map(state().position));
            // connectPath continues the open figure, where addPath would start a separate one.
            path_.connectPath(fullTransform().map(path));
            note(path.boundingRect());
        } else {
            draw(path, false, true);
        }
        // Only ArcTo moves the current position; the other kinds leave it.
        state().position = path.currentPosition();
        return;
    }
    draw(path, closed, true);
}

void GdiPlayer::angleArc(QPointF centre, double radius, double startDeg, double sweepDeg) {
    const QRectF box(centre.x() - radius, centre.y() - radius, 2 * radius, 2 * radius);
    QPainterPath path(state().position);
    // Used only to find where the arc begins, so that the line from the current position can lead
    // there.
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
    state().position = path.currentPosition();
}

void GdiPlayer::setPixel(QPointF p, QColor c) {
    // A pixel bypasses draw, so it never joins an open path.
    note(QRectF(p, QSizeF(0, 0)));
    if (!prepare(R2_COPYPEN))
        return;
    const QPointF o = fullTransform().map(p);
    painter_->setTransform(QTransform());
    // Exactly one output pixel is painted at any scale: a point mapped to (10.7, 3.2) fills pixel
    // (10, 3).
    painter_->fillRect(QRectF(std::floor(o.x()), std::floor(o.y()), 1, 1), c);
}

// Uses the brush it is given and always copies; the selected brush, the raster mode and an open
// path play no part.
void GdiPlayer::fillRegion(const QPainterPath& logical, const Brush& brush) {
    note(logical.boundingRect());
    if (!prepare(R2_COPYPEN))
        return;
    chargeFill(logical, fullTransform());
    painter_->fillPath(logical, qtBrush(brush));
}

void GdiPlayer::frameRegion(const QPainterPath& logical, const Brush& brush, QSizeF frame) {
    note(logical.boundingRect());
    if (!prepare(R2_COPYPEN))
        return;
    QPainterPathStroker stroker;
    // The stroke lies half outside the outline and the intersection removes that half, so its
    // width is doubled: a frame of 3 strokes 6 and keeps 3 inside. The larger of the two frame
    // sizes serves for both directions.
    stroker.setWidth(2 * std::max(std::abs(frame.width()), std::abs(frame.height())));
    const QPainterPath frameArea = stroker.createStroke(logical).intersected(logical);
    chargeFill(frameArea, fullTransform());
    painter_->fillPath(frameArea, qtBrush(brush));
}

// Ignores the state's own raster mode and brush, and paints at once even while a path is open.
void GdiPlayer::invertRegion(const QPainterPath& logical) {
    note(logical.boundingRect());
    if (!prepare(6))
        return;
    chargeFill(logical, fullTransform());
    painter_->fillPath(logical, Qt::white);
}

} // namespace kx::metafile
