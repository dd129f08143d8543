#include "formats/metafile/EmfPlusPlayer.h"

#include <cmath>

#include "files/Failure.h"
#include "formats/metafile/EmfPlus.h"
#include "formats/metafile/MetafileLog.h"
#include "formats/metafile/MetafileSupport.h"

namespace kx::metafile::emfplus {
namespace {

Failure bad(const QString& why) {
    return Failure(QStringLiteral("EMF+: ") + why);
}

// Points a file may have drawn in all before it is refused as beyond any real picture's work.
constexpr std::size_t kWorkBudget = 4'000'000;
// Embedded pictures a file may draw; each replays its records within their own work bound, and
// those beyond are drawn as nothing.
constexpr int kMaxPictureDraws = 16;
// Far beyond any picture's pixels: stands in for "no clip" in a clip combination.
const QRectF kEverywhere(-1e7, -1e7, 2e7, 2e7);

std::uint8_t idOf(std::uint16_t flags) {
    return std::uint8_t(flags & 0xFF);
}

CombineMode combineOf(std::uint16_t flags) {
    const int mode = (flags >> 8) & 0x0F;
    if (mode > int(CombineMode::Complement))
        throw bad(QStringLiteral("unknown clip combination"));
    return CombineMode(mode);
}

bool compressed(std::uint16_t flags) {
    return flags & flag::Compressed;
}

QPolygonF recordPoints(ByteReader& r, std::uint16_t flags) {
    const std::uint32_t n = r.u32();
    return readPoints(r, n, compressed(flags), flags & flag::Relative);
}

// A cardinal spline through `p` as cubic segments; `closed` joins the last point to the first.
QPainterPath cardinalSpline(const QPolygonF& p, double tension, bool closed, qsizetype first = 0,
                            qsizetype segments = -1) {
    QPainterPath path;
    const qsizetype n = p.size();
    if (n < 2)
        return path;
    auto at = [&](qsizetype i) {
        if (closed)
            return p[(i % n + n) % n];
        return p[std::clamp<qsizetype>(i, 0, n - 1)];
    };
    const qsizetype count = segments >= 0 ? segments : closed ? n : n - 1;
    const double t = tension / 3;
    path.moveTo(at(first));
    for (qsizetype i = first; i < first + count && (closed || i + 1 < n); ++i) {
        const QPointF c1 = at(i) + (at(i + 1) - at(i - 1)) * t;
        const QPointF c2 = at(i + 1) - (at(i + 2) - at(i)) * t;
        path.cubicTo(c1, c2, at(i + 1));
    }
    if (closed)
        path.closeSubpath();
    return path;
}

QPainterPath piePath(const QRectF& box, double start, double sweep, bool pie) {
    QPainterPath path;
    if (pie)
        path.moveTo(box.center());
    else
        path.arcMoveTo(box, -start);
    // Angles run clockwise on the screen; QPainterPath's run counter-clockwise.
    path.arcTo(box, -start, -sweep);
    if (pie)
        path.closeSubpath();
    return path;
}

} // namespace

Player::Player(QPainter* painter, const QTransform& deviceToOutput, bool nested)
    : painter_(painter), deviceToOutput_(deviceToOutput), nested_(nested) {}

// A pixel of the records is a pixel of the reference device, whatever resolution the header
// states: that resolution only measures the other units.
QTransform Player::full() const {
    return state_.world * state_.container * page_ * deviceToOutput_;
}

// How many page units one world unit spans, for sizes given in other units than the world's.
double Player::worldScale() const {
    const QTransform m = state_.world * state_.container * page_;
    const double s = std::sqrt(std::abs(m.determinant()));
    return s > 0 && std::isfinite(s) ? s : 1;
}

void Player::spend(std::size_t points) {
    work_ += points + 1;
    if (work_ > kWorkBudget)
        throw bad(QStringLiteral("more drawing than a picture holds"));
}

void Player::play(const Record& record) {
    if (ended_)
        return;
    switch (record.type) {
#define KX_DISPATCH(name, number, family)                                                          \
    case RecordType::name:                                                                         \
        return play##family(record);
        KX_EMFPLUS_RECORDS(KX_DISPATCH)
#undef KX_DISPATCH
    }
    playIgnored(record);
}

void Player::playEnd(const Record&) {
    ended_ = true;
}

void Player::playAntiAliasMode(const Record& record) {
    if (painter_)
        painter_->setRenderHint(QPainter::Antialiasing, record.flags & flag::AntiAlias);
}

// Rendering hints, comments, multi-format markers and the GDI hand-over change nothing that is
// drawn here; nor do the types no list names.
void Player::playIgnored(const Record& record) {
    const auto type = std::uint16_t(record.type);
    logNotDrawn(notDrawn_, "EMF+", type, recordName(type));
}

void Player::playHeader(const Record& record) {
    ByteReader r = record.data;
    r.u32(); // version
    r.u32(); // flags
    const std::uint32_t dpiX = r.u32();
    r.u32(); // vertical resolution: the records use one for both
    if (r.ok() && dpiX > 0 && dpiX < 100'000)
        dpi_ = dpiX;
}

// --- state -------------------------------------------------------------------------------

void Player::setWorld(const QTransform& world) {
    if (!world.isInvertible())
        return; // a collapsed world draws nothing; keep the last usable one
    state_.world = world;
}

// Prepending applies `m` before the current transform; appending, after it.
void Player::combineWorld(const QTransform& m, bool append) {
    setWorld(append ? state_.world * m : m * state_.world);
}

void Player::pushState(std::uint32_t index) {
    saved_.emplace_back(index, state_);
    if (saved_.size() > 65536)
        throw bad(QStringLiteral("too many saved states"));
}

void Player::popState(std::uint32_t index) {
    for (auto it = saved_.rbegin(); it != saved_.rend(); ++it) {
        if (it->first != index)
            continue;
        state_ = it->second;
        saved_.erase(std::prev(it.base()), saved_.end());
        clipDirty_ = true;
        settleClip();
        return;
    }
}

void Player::playState(const Record& record) {
    ByteReader r = record.data;
    const bool append = record.flags & flag::Append;
    switch (record.type) {
    case RecordType::SetWorldTransform:
        setWorld(readMatrix(r));
        return;
    case RecordType::ResetWorldTransform:
        state_.world = QTransform();
        return;
    case RecordType::MultiplyWorldTransform:
        combineWorld(readMatrix(r), append);
        return;
    case RecordType::TranslateWorldTransform: {
        const double dx = r.f32(), dy = r.f32();
        if (r.ok() && std::isfinite(dx) && std::isfinite(dy))
            combineWorld(QTransform::fromTranslate(dx, dy), append);
        return;
    }
    case RecordType::ScaleWorldTransform: {
        const double sx = r.f32(), sy = r.f32();
        if (r.ok() && std::isfinite(sx) && std::isfinite(sy))
            combineWorld(QTransform::fromScale(sx, sy), append);
        return;
    }
    case RecordType::RotateWorldTransform: {
        const double angle = r.f32();
        if (r.ok() && std::isfinite(angle))
            combineWorld(QTransform().rotate(angle), append);
        return;
    }
    case RecordType::SetPageTransform: {
        const double scale = r.f32();
        if (r.ok() && std::isfinite(scale) && scale > 0) {
            const double s = scale * unitToPixels(Unit(idOf(record.flags)), dpi_);
            page_ = QTransform::fromScale(s, s);
        }
        return;
    }
    case RecordType::Save:
        pushState(r.u32());
        return;
    case RecordType::Restore:
    case RecordType::EndContainer:
        popState(r.u32());
        return;
    case RecordType::BeginContainer: {
        const QRectF dest = readRect(r, false), source = readRect(r, false);
        pushState(r.u32());
        QTransform sourceToDest;
        if (source.width() != 0 && source.height() != 0)
            sourceToDest = QTransform::fromTranslate(-source.x(), -source.y()) *
                           QTransform::fromScale(dest.width() / source.width(),
                                                 dest.height() / source.height()) *
                           QTransform::fromTranslate(dest.x(), dest.y());
        state_.container = sourceToDest * state_.world * state_.container;
        state_.world = QTransform();
        return;
    }
    case RecordType::BeginContainerNoParams:
        pushState(r.u32());
        state_.container = state_.world * state_.container;
        state_.world = QTransform();
        return;
    default: // the record list (EmfPlusRecords.h) sends no other type here
        break;
    }
}

// --- objects -----------------------------------------------------------------------------

void Player::playObject(const Record& record) {
    const std::uint8_t id = idOf(record.flags);
    if (id >= kObjectSlots)
        throw bad(QStringLiteral("object id out of range"));
    const auto type = ObjectType((record.flags >> 8) & 0x7F);
    ByteReader r = record.data;
    const bool continued = record.flags & flag::Continued;
    if (continued || pendingId_ == id) {
        // An object too large for one record: the parts follow one another, each marked but
        // perhaps the last, each marked one naming the whole size first; it is whole when the
        // parts hold that size or an unmarked part ends them.
        std::uint32_t total = 0;
        if (continued)
            total = r.u32();
        if (pendingId_ != id) {
            pendingId_ = id;
            pendingType_ = type;
            pending_.clear();
        }
        pending_.append(reinterpret_cast<const char*>(r.here()), qsizetype(r.remaining()));
        if (continued && pending_.size() < qsizetype(total))
            return;
        const QByteArray whole = std::exchange(pending_, QByteArray());
        pendingId_ = -1;
        objects_[id] = readObject(pendingType_, ByteReader(whole.constData(), whole.size()));
        return;
    }
    objects_[id] = readObject(type, r);
}

Brush Player::brushOf(std::uint16_t flags, std::uint32_t brushField) const {
    if (flags & flag::ColorBrush)
        return {QBrush(QColor::fromRgba(brushField)), QColor()};
    if (const Brush* b = object<Brush>(std::uint8_t(brushField)))
        return *b;
    return {QBrush(Qt::NoBrush), QColor()};
}

// --- clipping ----------------------------------------------------------------------------

// The clip is kept in the picture's pixels, where QPainter keeps it too, so later changes of
// the world transform leave it where it was drawn. A clip combined only of rectangles that take
// whole pixels (see below) is kept as the region of those pixels, which covers exactly what its
// path would: the paths' own operations grow with the square of their edges (2,000 excluded
// rectangles took 53 s), a region's stay small. Its path is made only where a later combination
// needs one.
void Player::combineClip(const QPainterPath& worldPath, bool infinite, CombineMode mode) {
    QPainterPath next;
    if (infinite)
        next.addRect(kEverywhere);
    else
        next = full().map(worldPath);
    QPainterPath everywhere;
    everywhere.addRect(kEverywhere);
    // A clip path is sampled when it is set, at pixel centres where nothing is smoothed: its
    // rectangles then take whole pixels, as Qt samples them. Under smoothing only whole-pixel
    // edges do, and a clip already snapped is sampled anew from its exact shape.
    const bool aliased = !painter_ || !painter_->testRenderHint(QPainter::Antialiasing);
    std::optional<QRegion> b = pixelsOfRectangles(next, false);
    bool snappedNext = false;
    if (!b && aliased) {
        b = pixelsOfRectangles(next, false, true);
        snappedNext = b.has_value();
    }
    const bool replace = mode == CombineMode::Replace || !state_.clipped;
    const bool snappedCurrent = !replace && state_.clipPixels && !state_.snapSteps.isEmpty();
    if (b && (aliased || !snappedCurrent)) {
        std::optional<QRegion> a;
        if (replace)
            a = QRegion(kEverywhere.toRect());
        else if (state_.clipPixels)
            a = state_.clipPixels;
        else
            a = pixelsOfRectangles(state_.clip, false);
        if (a) {
            if (replace)
                state_.snapSteps.clear();
            if (state_.snapSteps.isEmpty() && snappedNext)
                state_.snapBase = replace ? everywhere : clipPath();
            if (snappedNext || !state_.snapSteps.isEmpty())
                state_.snapSteps.append({next, mode});
            state_.clipPixels = combinedPixels(*a, *b, mode);
            state_.clip = QPainterPath();
            state_.clipped = true;
            clipDirty_ = true;
            return;
        }
    }
    state_.clip = combinedPath(state_.clipped ? clipPath() : everywhere, next, mode);
    state_.clipPixels.reset();
    state_.snapSteps.clear();
    state_.clipped = true;
    // A path is sampled as the smoothing is now, as it always was: set at once.
    clipDirty_ = true;
    applyClip();
}

QPainterPath Player::combinedPath(const QPainterPath& current, const QPainterPath& next,
                                  CombineMode mode) {
    switch (mode) {
    case CombineMode::Replace:
        return next;
    case CombineMode::Intersect:
        return current.intersected(next);
    case CombineMode::Union:
        return current.united(next);
    case CombineMode::Xor:
        return current.united(next).subtracted(current.intersected(next));
    case CombineMode::Exclude:
        return current.subtracted(next);
    case CombineMode::Complement:
        return next.subtracted(current);
    }
    return next;
}

QRegion Player::combinedPixels(const QRegion& a, const QRegion& b, CombineMode mode) {
    switch (mode) {
    case CombineMode::Replace:
        return b;
    case CombineMode::Intersect:
        return a & b;
    case CombineMode::Union:
        return a | b;
    case CombineMode::Xor:
        return a ^ b;
    case CombineMode::Exclude:
        return a - b;
    case CombineMode::Complement:
        return b - a;
    }
    return b;
}

QPainterPath Player::clipPath() const {
    if (!state_.clipPixels)
        return state_.clip;
    if (!state_.snapSteps.isEmpty()) {
        QPainterPath path = state_.snapBase;
        for (const auto& [next, mode] : state_.snapSteps)
            path = combinedPath(path, next, mode);
        return path;
    }
    QPainterPath path;
    path.addRegion(*state_.clipPixels);
    return path;
}

void Player::settleClip() {
    const bool smoothed = painter_ && painter_->testRenderHint(QPainter::Antialiasing);
    if (state_.clipPixels && !state_.snapSteps.isEmpty() && smoothed) {
        state_.clip = clipPath();
        state_.clipPixels.reset();
        state_.snapSteps.clear();
    }
    if (!state_.clipPixels)
        applyClip();
}

void Player::applyClip() {
    if (!painter_ || !clipDirty_)
        return;
    clipDirty_ = false;
    if (!state_.clipped) {
        painter_->setClipping(false);
        return;
    }
    painter_->resetTransform();
    if (state_.clipPixels)
        painter_->setClipRegion(*state_.clipPixels, Qt::ReplaceClip);
    else
        painter_->setClipPath(state_.clip, Qt::ReplaceClip);
}

void Player::playClip(const Record& record) {
    ByteReader r = record.data;
    switch (record.type) {
    case RecordType::ResetClip:
        state_.clipped = false;
        state_.clip = QPainterPath();
        state_.clipPixels.reset();
        state_.snapSteps.clear();
        clipDirty_ = true;
        return;
    case RecordType::SetClipRect: {
        QPainterPath p;
        p.addRect(readRect(r, false).normalized());
        combineClip(p, false, combineOf(record.flags));
        return;
    }
    case RecordType::SetClipPath:
        if (const QPainterPath* p = object<QPainterPath>(idOf(record.flags)))
            combineClip(*p, false, combineOf(record.flags));
        return;
    case RecordType::SetClipRegion:
        if (const Region* g = object<Region>(idOf(record.flags)))
            combineClip(g->path, g->infinite, combineOf(record.flags));
        return;
    case RecordType::OffsetClip: {
        const double dx = r.f32(), dy = r.f32();
        if (state_.clipped && r.ok() && std::isfinite(dx) && std::isfinite(dy)) {
            const QTransform m = full();
            const QPointF shift = m.map(QPointF(dx, dy)) - m.map(QPointF(0, 0));
            if (state_.clipPixels && shift == shift.toPoint()) {
                // Moving every shape of a combination moves the combination.
                state_.clipPixels->translate(shift.toPoint());
                state_.snapBase.translate(shift);
                for (auto& step : state_.snapSteps)
                    step.first.translate(shift);
            } else {
                state_.clip = clipPath();
                state_.clipPixels.reset();
                state_.snapSteps.clear();
                state_.clip.translate(shift);
            }
            clipDirty_ = true;
            settleClip();
        }
        return;
    }
    default: // the record list (EmfPlusRecords.h) sends no other type here
        break;
    }
}

// --- shapes ------------------------------------------------------------------------------

void Player::fill(const QPainterPath& path, const Brush& brush) {
    spend(std::size_t(path.elementCount()));
    if (!painter_ || brush.brush.style() == Qt::NoBrush)
        return;
    painter_->setTransform(full());
    if (brush.background.isValid())
        painter_->fillPath(path, brush.background);
    painter_->fillPath(path, brush.brush);
}

void Player::stroke(const QPainterPath& path, std::uint8_t penId) {
    if (const Pen* pen = object<Pen>(penId))
        stroke(path, *pen);
    else
        spend(std::size_t(path.elementCount()));
}

void Player::stroke(const QPainterPath& path, const Pen& pen) {
    spend(std::size_t(path.elementCount()));
    if (!painter_)
        return;
    const QTransform m = full();
    // A width in page units becomes world units; a pen thinner than a pixel draws one pixel,
    // faintly (lineColour).
    double width = pen.width;
    if (pen.unit != Unit::World)
        width = pen.width * unitToPixels(pen.unit, dpi_) / worldScale();
    const double pixels = width * std::sqrt(std::abs(m.determinant()));
    QBrush brush = pen.brush.brush;
    if (brush.style() == Qt::SolidPattern)
        brush.setColor(lineColour(brush.color(), pixels));
    QPen qpen(brush, pixels < 1 ? 0 : width, pen.style, pen.cap, pen.join);
    qpen.setMiterLimit(pen.miterLimit);
    if (pen.style == Qt::CustomDashLine)
        qpen.setDashPattern(pen.dashes);
    painter_->setTransform(m);
    painter_->strokePath(path, qpen);
}

void Player::playShapes(const Record& record) {
    applyClip();
    ByteReader r = record.data;
    const std::uint16_t f = record.flags;
    switch (record.type) {
    case RecordType::Clear:
        spend(4);
        if (painter_) {
            painter_->resetTransform();
            painter_->fillRect(kEverywhere, readColor(r));
        }
        return;
    case RecordType::FillRects: {
        const Brush brush = brushOf(f, r.u32());
        const std::uint32_t n = r.u32();
        if (!r.has(std::size_t(n) * (compressed(f) ? 8 : 16)))
            throw bad(QStringLiteral("rectangles beyond their record"));
        QPainterPath path;
        path.setFillRule(Qt::WindingFill);
        for (std::uint32_t i = 0; i < n; ++i)
            path.addRect(readRect(r, compressed(f)));
        fill(path, brush);
        return;
    }
    case RecordType::DrawRects: {
        const std::uint32_t n = r.u32();
        if (!r.has(std::size_t(n) * (compressed(f) ? 8 : 16)))
            throw bad(QStringLiteral("rectangles beyond their record"));
        QPainterPath path;
        for (std::uint32_t i = 0; i < n; ++i)
            path.addRect(readRect(r, compressed(f)));
        stroke(path, idOf(f));
        return;
    }
    case RecordType::FillPolygon: {
        const Brush brush = brushOf(f, r.u32());
        QPainterPath path;
        path.addPolygon(recordPoints(r, f));
        path.closeSubpath();
        path.setFillRule(Qt::OddEvenFill);
        fill(path, brush);
        return;
    }
    case RecordType::DrawLines: {
        const QPolygonF points = recordPoints(r, f);
        QPainterPath path;
        path.addPolygon(points);
        if (f & flag::Closed)
            path.closeSubpath();
        stroke(path, idOf(f));
        return;
    }
    case RecordType::FillEllipse: {
        const Brush brush = brushOf(f, r.u32());
        QPainterPath path;
        path.addEllipse(readRect(r, compressed(f)));
        fill(path, brush);
        return;
    }
    case RecordType::DrawEllipse: {
        QPainterPath path;
        path.addEllipse(readRect(r, compressed(f)));
        stroke(path, idOf(f));
        return;
    }
    case RecordType::FillPie: {
        const Brush brush = brushOf(f, r.u32());
        const double start = r.f32(), sweep = r.f32();
        fill(piePath(readRect(r, compressed(f)), start, sweep, true), brush);
        return;
    }
    case RecordType::DrawPie:
    case RecordType::DrawArc: {
        const double start = r.f32(), sweep = r.f32();
        const QRectF box = readRect(r, compressed(f));
        stroke(piePath(box, start, sweep, record.type == RecordType::DrawPie), idOf(f));
        return;
    }
    case RecordType::FillRegion:
        if (const Region* g = object<Region>(idOf(f))) {
            QPainterPath path = g->path;
            if (g->infinite)
                path.addRect(kEverywhere);
            fill(path, brushOf(f, r.u32()));
        }
        return;
    case RecordType::FillPath:
        if (const QPainterPath* p = object<QPainterPath>(idOf(f)))
            fill(*p, brushOf(f, r.u32()));
        return;
    case RecordType::DrawPath:
        if (const QPainterPath* p = object<QPainterPath>(idOf(f)))
            stroke(*p, std::uint8_t(r.u32()));
        return;
    default: // the record list (EmfPlusRecords.h) sends no other type here
        break;
    }
}

void Player::playCurves(const Record& record) {
    applyClip();
    ByteReader r = record.data;
    const std::uint16_t f = record.flags;
    switch (record.type) {
    case RecordType::FillClosedCurve: {
        const Brush brush = brushOf(f, r.u32());
        const double tension = r.f32();
        QPainterPath path = cardinalSpline(recordPoints(r, f), tension, true);
        path.setFillRule(f & flag::Winding ? Qt::WindingFill : Qt::OddEvenFill);
        fill(path, brush);
        return;
    }
    case RecordType::DrawClosedCurve: {
        const double tension = r.f32();
        stroke(cardinalSpline(recordPoints(r, f), tension, true), idOf(f));
        return;
    }
    case RecordType::DrawCurve: {
        const double tension = r.f32();
        const std::uint32_t offset = r.u32(), segments = r.u32();
        const QPolygonF points = recordPoints(r, f);
        if (offset >= std::uint32_t(points.size()) || segments >= std::uint32_t(points.size()))
            throw bad(QStringLiteral("curve segments beyond its points"));
        stroke(cardinalSpline(points, tension, false, qsizetype(offset), qsizetype(segments)),
               idOf(f));
        return;
    }
    case RecordType::DrawBeziers: {
        const QPolygonF p = recordPoints(r, f);
        QPainterPath path;
        if (!p.isEmpty())
            path.moveTo(p[0]);
        for (qsizetype i = 1; i + 2 < p.size(); i += 3)
            path.cubicTo(p[i], p[i + 1], p[i + 2]);
        stroke(path, idOf(f));
        return;
    }
    default: // the record list (EmfPlusRecords.h) sends no other type here
        break;
    }
}

// --- images ------------------------------------------------------------------------------

void Player::playImages(const Record& record) {
    applyClip();
    ByteReader r = record.data;
    const std::uint16_t f = record.flags;
    r.u32(); // image attributes
    r.s32(); // the source's unit: pixels in every file that names one
    const QRectF source = readRect(r, false);
    QTransform placement; // from the source rectangle's corner, in image pixels, to the world
    QRectF target;
    if (record.type == RecordType::DrawImage) {
        target = readRect(r, compressed(f));
    } else {
        const QPolygonF p = recordPoints(r, f);
        if (p.size() != 3)
            throw bad(QStringLiteral("an image drawn to other than three points"));
        if (source.width() != 0 && source.height() != 0)
            placement = QTransform((p[1].x() - p[0].x()) / source.width(),
                                   (p[1].y() - p[0].y()) / source.width(),
                                   (p[2].x() - p[0].x()) / source.height(),
                                   (p[2].y() - p[0].y()) / source.height(), p[0].x(), p[0].y());
        target = QRectF(0, 0, source.width(), source.height());
    }
    spend(16);
    if (const Metafile* metafile = object<Metafile>(idOf(f))) {
        if (source.width() == 0 || source.height() == 0)
            return;
        // The target rectangle in the world is where the source's corner goes and its size.
        const QTransform cornerToWorld =
            record.type == RecordType::DrawImage
                ? QTransform::fromScale(target.width() / source.width(),
                                        target.height() / source.height()) *
                      QTransform::fromTranslate(target.x(), target.y())
                : placement;
        drawMetafile(*metafile, QTransform::fromTranslate(-source.x(), -source.y()) * cornerToWorld,
                     source);
        return;
    }
    const QImage* image = object<QImage>(idOf(f));
    if (!painter_ || !image || image->isNull())
        return;
    painter_->setTransform(placement * full());
    painter_->drawImage(target, *image, source);
}

// The picture is played onto a layer of its own, as large as the part of the page it covers:
// its records set clips of their own, and only the layer is then clipped, by the clip here and
// the outline of the source part.
void Player::drawMetafile(const Metafile& metafile, const QTransform& imageToWorld, QRectF source) {
    // A picture's records are replayed at every drawing of it: each counts as many points as
    // the picture holds words.
    spend(std::size_t(metafile.data.size()) / 4);
    if (!painter_ || nested_ || !painter_->device() || ++pictureDraws_ > kMaxPictureDraws)
        return;
    const QTransform imageToOutput = imageToWorld * full();
    QPainterPath outline;
    outline.addPolygon(imageToOutput.map(QPolygonF(source)));
    outline.closeSubpath();
    const QPaintDevice& page = *painter_->device();
    const QRect box =
        outline.boundingRect().toAlignedRect() & QRect(0, 0, page.width(), page.height());
    if (box.isEmpty())
        return;
    QImage layer(box.size(), QImage::Format_ARGB32_Premultiplied);
    if (layer.isNull())
        throw Failure(FailureCode::PictureTooLarge, QStringLiteral("not enough memory"));
    // The page's resolution, on which a font's size depends.
    layer.setDotsPerMeterX(qRound(page.logicalDpiX() / 0.0254));
    layer.setDotsPerMeterY(qRound(page.logicalDpiY() / 0.0254));
    layer.fill(Qt::transparent);
    {
        QPainter onLayer(&layer);
        const QTransform toLayer = imageToOutput * QTransform::fromTranslate(-box.x(), -box.y());
        if (metafile.wmf)
            drawEmbeddedWmf(metafile.data, onLayer, toLayer);
        else
            drawEmbeddedEmf(metafile.data, onLayer, metafile.deviceToImage * toLayer);
    }
    painter_->save();
    painter_->resetTransform();
    painter_->setClipPath(outline, state_.clipped ? Qt::IntersectClip : Qt::ReplaceClip);
    painter_->drawImage(box.topLeft(), layer);
    painter_->restore();
}

} // namespace kx::metafile::emfplus
