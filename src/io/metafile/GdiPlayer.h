#pragma once

#include <cstdint>
#include <optional>
#include <variant>
#include <vector>

#include <QColor>
#include <QImage>
#include <QPainter>
#include <QPainterPath>
#include <QPolygonF>
#include <QString>
#include <QTransform>

namespace kx::metafile {

// The device-context state machine both record readers drive: mapping, the object table,
// attributes, paths and clipping, played onto a QPainter. Coordinates are logical units; the
// player maps them through the world transform (EMF), the window and viewport, and finally
// `deviceToOutput` onto the picture. Without a painter it only follows the state and collects
// the logical bounds of what would be drawn, for pictures that carry no size.
//
// Every malformed input a reader finds is thrown as Failure by the reader; the player itself
// refuses only what depends on its state (an object index outside the table, a full table).

struct Pen {
    int style = 0; // PS_* including the end cap, join and type bits
    double width = 0;
    QColor color = Qt::black;
    std::vector<qreal> dashes; // PS_USERSTYLE, in logical units
};

struct Brush {
    int style = 0; // BS_SOLID, BS_NULL, BS_HATCHED, BS_PATTERN / BS_DIBPATTERN
    QColor color = Qt::white;
    int hatch = 0;
    QImage pattern;
};

struct Font {
    double height = 0;
    double width = 0;
    double escapement = 0; // tenths of a degree
    int weight = 400;
    bool italic = false, underline = false, strikeOut = false;
    int charset = 1;
    QString face;
};

struct Palette {
    std::vector<QColor> entries;
};

struct Region {
    QPainterPath area; // logical units
};

using GdiObject = std::variant<std::monostate, Pen, Brush, Font, Palette, Region>;

// Flags the text records pass.
inline constexpr int kEtoOpaque = 0x2, kEtoClipped = 0x4, kEtoGlyphIndex = 0x10, kEtoPdy = 0x2000;

class GdiPlayer {
public:
    // `tableSize` objects fit the table; `device` describes the reference device for the
    // fixed mapping modes, in device pixels per millimetre.
    GdiPlayer(QPainter* painter, const QTransform& deviceToOutput, std::size_t tableSize,
              QSizeF devicePixelsPerMm, bool antialias);

    // Mapping.
    void setMapMode(int mode);
    void setWindowOrg(QPointF p) { state_.windowOrg = p; }
    void setWindowExt(QSizeF s);
    void setViewportOrg(QPointF p) { state_.viewportOrg = p; }
    void setViewportExt(QSizeF s);
    void offsetWindowOrg(QPointF d) { state_.windowOrg += d; }
    void offsetViewportOrg(QPointF d) { state_.viewportOrg += d; }
    void scaleWindowExt(double xNum, double xDen, double yNum, double yDen);
    void scaleViewportExt(double xNum, double xDen, double yNum, double yDen);
    void setWorldTransform(const QTransform& t) { state_.world = t; }
    void modifyWorldTransform(const QTransform& t, int mode);
    const QTransform& worldTransform() const { return state_.world; }
    bool windowWasSet() const { return windowSet_; }
    QRectF windowRect() const { return {state_.windowOrg, state_.windowExt}; }

    void saveDc();
    void restoreDc(int which); // negative: relative to the top; positive: absolute

    // Objects. WMF puts each new object into the lowest free slot; EMF names its index.
    void createObject(GdiObject object);
    void createObjectAt(std::uint32_t index, GdiObject object);
    void selectObject(std::uint32_t index);
    void selectStockObject(std::uint32_t stock);
    void deleteObject(std::uint32_t index);
    const GdiObject* object(std::uint32_t index) const;
    const Palette* selectedPalette() const;
    void selectPalette(std::uint32_t index);

    // Attributes.
    void setRop2(int rop) { state_.rop2 = rop; }
    void setBkMode(int mode) { state_.bkMode = mode; }
    void setBkColor(QColor c) { state_.bkColor = c; }
    void setTextColor(QColor c) { state_.textColor = c; }
    void setTextAlign(int align) { state_.textAlign = align; }
    void setPolyFillMode(int mode) { state_.polyFill = mode; }
    void setArcDirection(int dir) { state_.arcDirection = dir; }
    void setMiterLimit(double limit) { state_.miterLimit = limit; }
    void setStretchMode(int mode) { state_.stretchMode = mode; }
    void setTextCharExtra(double extra) { state_.charExtra = extra; }
    const Font& font() const { return state_.font; }
    QPointF currentPosition() const { return state_.position; }

    // Drawing, all in logical units.
    void moveTo(QPointF p);
    void lineTo(QPointF p);
    void polyline(const QPolygonF& points);
    void polylineTo(const QPolygonF& points);
    void polygon(const QPolygonF& points);
    void polyPolygon(const std::vector<QPolygonF>& polygons);
    void polyPolyline(const std::vector<QPolygonF>& polylines);
    void polyBezier(const QPolygonF& points);   // start point plus 3 per segment
    void polyBezierTo(const QPolygonF& points); // 3 per segment from the current position
    void polyDraw(const QPolygonF& points, const std::vector<std::uint8_t>& types);
    void rectangle(QRectF r);
    void roundRect(QRectF r, QSizeF corner);
    void ellipse(QRectF r);
    enum class ArcKind { Arc, Chord, Pie, ArcTo };
    void arc(QRectF box, QPointF start, QPointF end, ArcKind kind);
    void angleArc(QPointF centre, double radius, double startDeg, double sweepDeg);
    void setPixel(QPointF p, QColor c);
    void fillRegion(const QPainterPath& logical, const Brush& brush);
    void frameRegion(const QPainterPath& logical, const Brush& brush, QSizeF frame);
    void invertRegion(const QPainterPath& logical);

    // Text at a reference point; `advances` (logical units, may be empty) place each UTF-16
    // unit, `verticalAdvances` likewise for ETO_PDY.
    void textOut(QPointF reference, const QString& text, const std::vector<double>& advances,
                 const std::vector<double>& verticalAdvances, int options, QRectF rect);

    // A picture into the destination rectangle (logical), its source part in the picture's own
    // pixels, combined by the ternary raster operation `rop`. A null image is a pattern blit.
    void stretchBlt(QRectF destination, const QImage& image, QRectF source, std::uint32_t rop);
    void alphaBlend(QRectF destination, const QImage& image, QRectF source, int constantAlpha,
                    bool sourceAlpha);
    void transparentBlt(QRectF destination, const QImage& image, QRectF source, QColor key);
    void gradientRect(QRectF r, QColor from, QColor to, bool vertical);
    void gradientTriangle(const QPolygonF& triangle, QColor mean);

    // Paths.
    void beginPath();
    void endPath() { inPath_ = false; }
    void abortPath();
    void closeFigure();
    void fillPath();
    void strokePath();
    void strokeAndFillPath();
    void flattenPath();
    void widenPath();
    void selectClipPath(int mode);

    // Clipping.
    void intersectClipRect(QRectF logical);
    void excludeClipRect(QRectF logical);
    void selectClipRegion(const std::optional<QPainterPath>& logical, int mode);
    void selectClipDeviceRegion(const std::optional<QPainterPath>& device, int mode);
    void offsetClip(QPointF logicalOffset);
    void setMetaRegion() {}

    // What a pass without a painter saw: the logical bounds of all drawing.
    QRectF logicalBounds() const { return bounds_; }

private:
    struct State {
        int mapMode = 1;
        QPointF windowOrg{0, 0}, viewportOrg{0, 0};
        QSizeF windowExt{1, 1}, viewportExt{1, 1};
        QTransform world;
        Pen pen;
        Brush brush;
        Font font;
        std::uint32_t palette = 0xFFFFFFFF;
        QColor textColor = Qt::black, bkColor = Qt::white;
        int bkMode = 2, textAlign = 0, rop2 = 13, polyFill = 1, arcDirection = 1, stretchMode = 1;
        double miterLimit = 10, charExtra = 0;
        QPointF position{0, 0};
        std::optional<QPainterPath> clip; // output pixels
    };

    QTransform pageTransform() const;
    QTransform fullTransform() const { return state_.world * pageTransform() * deviceToOutput_; }
    double logicalToOutputScale() const;
    QPen qtPen() const;
    QBrush qtBrush(const Brush& brush) const;
    bool prepare(int rop2); // false: nothing to draw (painterless pass, or R2_NOP)
    void applyClip();
    void draw(const QPainterPath& logical, bool fill, bool stroke);
    void addToPath(const QPainterPath& logical);
    void note(const QRectF& logicalRect);
    void combineClip(const QPainterPath& output, int mode);
    QPainterPath arcPath(QRectF box, QPointF start, QPointF end, ArcKind kind) const;
    QFont qtFont(double& ascent, double& descent) const;

    QPainter* painter_;
    QTransform deviceToOutput_;
    QSizeF devicePerMm_;
    bool antialias_;
    State state_;
    std::vector<State> saved_;
    std::vector<GdiObject> table_;
    bool windowSet_ = false;
    bool clipDirty_ = true;
    bool inPath_ = false;
    QPainterPath path_; // output pixels
    QRectF bounds_;
};

} // namespace kx::metafile
