#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

#include <QColor>
#include <QImage>
#include <QPainter>
#include <QPainterPath>
#include <QPolygonF>
#include <QString>
#include <QTransform>

#include "formats/metafile/DeviceContext.h"
#include "formats/metafile/DrawingWork.h"
#include "formats/metafile/GdiObjects.h"

namespace kx::metafile {

// What both record readers drive: a device context (DeviceContext.h) and its object table
// (GdiObjects.h), played onto a QPainter. Coordinates are logical units; the player maps them
// through the world transform, the window and viewport, and finally `deviceToOutput` onto the
// picture. Without a painter it only follows the state and collects the logical bounds of what
// would be drawn, for pictures that carry no size.
//
// The readers throw every malformed input as Failure; the player itself refuses only what
// depends on its state (a full object table).
//
// Its members live in one file per family: GdiPlayer.cpp (objects, shapes and paths),
// GdiText.cpp, GdiBitmaps.cpp, GdiClipping.cpp.

// Flags the text records pass (ETO_*).
inline constexpr int kEtoOpaque = 0x2, kEtoClipped = 0x4, kEtoGlyphIndex = 0x10, kEtoPdy = 0x2000;
// Right-to-left reading, as a text record's flag (ETO_RTLREADING) or the text alignment's.
inline constexpr int kEtoRtlReading = 0x80, kTaRtlReading = 0x100;

class GdiPlayer {
public:
    GdiPlayer(QPainter* painter, const QTransform& deviceToOutput, std::size_t tableSize,
              QSizeF devicePixelsPerMm, bool antialias);

    DeviceContext& dc() { return dc_; }
    const DeviceContext& dc() const { return dc_; }
    // Whether a fill was drawn in XOR: lines in XOR are drawn as copies (prepareStroke), so only
    // such a fill makes the picture depend on what lies beneath.
    bool filledInXor() const { return filledInXor_; }
    DcState& state() { return dc_.state(); }
    const DcState& state() const { return dc_.state(); }
    ObjectTable& objects() { return objects_; }

    void saveDc() { dc_.save(); }
    void restoreDc(int which);

    // Objects: selecting copies a pen, brush or font into the state; a region becomes the clip.
    void selectObject(std::uint32_t index);
    void deleteObject(std::uint32_t index);
    const GdiObject* object(std::uint32_t index) const { return &objects_.at(index); }
    // An index of the table, or a stock object where its top bit is set (EMF).
    GdiObject objectOrStock(std::uint32_t index) const;
    void selectPalette(std::uint32_t index);
    // A COLORREF: red, green and blue in its low three bytes, or with its high byte 1
    // (PALETTEINDEX) an index into the selected palette, the default one where none is.
    // PALETTERGB (high byte 2) asks for the palette's nearest colour: the colour itself here.
    QColor color(std::uint32_t colorRef) const;
    // Palette changes, on the palette of table slot `index`; entries beyond its end are added.
    void setPaletteEntries(std::uint32_t index, std::size_t start, const Palette& entries);
    void resizePalette(std::uint32_t index, std::size_t entries);
    // Every object record is charged to the drawing work.
    void chargeObjectRecord() {
        if (work_)
            work_->chargeObjectRecord();
    }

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
    // The same for text given as 16-bit glyph indices (ETO_GLYPH_INDEX), one advance each,
    // shown in the order given.
    void glyphOut(QPointF reference, const QString& indices, const std::vector<double>& advances,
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

    // What a pass without a painter saw: the logical bounds of all drawing.
    QRectF logicalBounds() const { return bounds_; }

private:
    QTransform fullTransform() const { return dc_.logicalToDevice() * deviceToOutput_; }
    double logicalToOutputScale() const;
    QPen qtPen() const;
    QBrush qtBrush(const Brush& brush) const;
    bool prepare(int rop2); // false: nothing to draw (painterless pass, or R2_NOP)
    // Charges a fill or stroke of `path` (under `toOutput`) to the work budget and smooths it
    // where smoothing is allowed and affordable.
    void chargeFill(const QPainterPath& path, const QTransform& toOutput);
    // Charges a stroke of `path` (under `toOutput`) and sets the painter's transform and
    // smoothing for it. `width`: the pen's width in output pixels, 0 for a one-pixel pen.
    void prepareStroke(const QPainterPath& path, const QTransform& toOutput, double width);
    void chargeArea(const QRectF& output);
    void applyClip();
    void draw(const QPainterPath& logical, bool fill, bool stroke);
    void addToPath(const QPainterPath& logical);
    void note(const QRectF& logicalRect);
    // A region already in output coordinates (none: a copy removes the clip).
    void selectOutputClip(const std::optional<QPainterPath>& output, int mode);
    void combineClip(const QPainterPath& output, int mode);
    // Makes the clip's path from its pixels where it is due.
    void clipPathFromPixels();
    QPainterPath arcPath(QRectF box, QPointF start, QPointF end, ArcKind kind) const;
    QFont qtFont(double& ascent, double& descent) const;
    // What textOut and glyphOut share: the current position, the opaque and clipping
    // rectangles, alignment, background, escapement and the world transform. `naturalWidth`
    // gives a run without advances its width in output pixels; `draw` paints the run with its
    // pen starting at `origin`, the painter set in the run's own frame, a logical unit along
    // the baseline being `sx` pixels.
    using TextWidth = std::function<double(const QFont& font, double sx)>;
    using TextDraw = std::function<void(const QFont& font, QPointF origin, double sx)>;
    void noteTextCell(QPointF reference, double logicalWidth, const TextWidth& naturalWidth);
    void placeText(QPointF reference, const std::vector<double>& advances, int options, QRectF rect,
                   const TextWidth& naturalWidth, const TextDraw& draw);

    QPainter* painter_;
    QTransform deviceToOutput_;
    bool antialias_;
    bool smoothAllowed_ = false;
    std::optional<DrawingWork> work_;
    DeviceContext dc_;
    ObjectTable objects_;
    bool clipDirty_ = true;
    bool inPath_ = false;
    bool filledInXor_ = false;
    QPainterPath path_; // output pixels
    QRectF bounds_;
};

} // namespace kx::metafile
