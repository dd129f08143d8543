#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include <QPainterPath>
#include <QPointF>
#include <QRegion>
#include <QSizeF>
#include <QTransform>

#include "formats/metafile/GdiObjects.h"

namespace kx::metafile {

// Mapping modes (MM_*), clip combinations (RGN_*), background modes, binary raster operations
// (R2_*), ternary raster operations (ROP3) and polygon fill modes.
enum MapMode {
    MM_TEXT = 1,
    MM_LOMETRIC,
    MM_HIMETRIC,
    MM_LOENGLISH,
    MM_HIENGLISH,
    MM_TWIPS,
    MM_ISOTROPIC,
    MM_ANISOTROPIC
};
enum ClipMode { RGN_AND = 1, RGN_OR, RGN_XOR, RGN_DIFF, RGN_COPY };
inline constexpr int kTransparent = 1, kOpaque = 2;
enum Rop2 {
    R2_BLACK = 1,
    R2_NOTMERGEPEN,
    R2_MASKNOTPEN,
    R2_NOTCOPYPEN,
    R2_MASKPENNOT,
    R2_NOT,
    R2_XORPEN,
    R2_NOTMASKPEN,
    R2_MASKPEN,
    R2_NOTXORPEN,
    R2_NOP,
    R2_MERGENOTPEN,
    R2_COPYPEN,
    R2_MERGEPENNOT,
    R2_MERGEPEN,
    R2_WHITE
};
// A ternary raster operation's code: its operation index (the truth table over pattern, source
// and destination) in bits 16 to 23, the low word a hint for the device.
enum Rop3 : std::uint32_t {
    BLACKNESS = 0x00000042,
    NOTSRCERASE = 0x001100A6,
    NOTSRCCOPY = 0x00330008,
    SRCERASE = 0x00440328,
    DSTINVERT = 0x00550009,
    PATINVERT = 0x005A0049,
    SRCINVERT = 0x00660046,
    SRCAND = 0x008800C6,
    DSTCOPY = 0x00AA0029, // the destination left as it is
    MERGEPAINT = 0x00BB0226,
    SRCCOPY = 0x00CC0020,
    SRCPAINT = 0x00EE0086,
    PATCOPY = 0x00F00021,
    WHITENESS = 0x00FF0062,
};
constexpr int rop3Operation(std::uint32_t rop) {
    return int((rop >> 16) & 0xFF);
}
inline constexpr int kAlternate = 1, kWinding = 2;
inline constexpr int kHalftone = 4; // the stretching mode that blends

// What one device context holds between records: mapping, selected objects, attributes, the
// current position and the clip; SaveDC and RestoreDC keep a stack of these.
struct DcState {
    int mapMode = MM_TEXT;
    QPointF windowOrg{0, 0}, viewportOrg{0, 0};
    QSizeF windowExt{1, 1}, viewportExt{1, 1};
    QTransform world;
    Pen pen;
    Brush brush;
    Font font;
    std::uint32_t palette = kNoPalette;
    QColor textColor = Qt::black, bkColor = Qt::white;
    int bkMode = kOpaque, textAlign = 0, rop2 = R2_COPYPEN, polyFill = kAlternate;
    int arcDirection = 1, stretchMode = 1;
    double miterLimit = 10, charExtra = 0;
    QPointF position{0, 0};
    std::optional<QPainterPath> clip; // output pixels
    // The same clip as whole pixels, where it was last combined as a region of rectangles; its
    // path is made from them only when a drawing needs it (`clipPathDue`).
    std::optional<QRegion> clipPixels;
    bool clipPathDue = false;
};

class DeviceContext {
public:
    // `devicePerMm`: the reference device's pixels per millimetre, for the fixed mapping modes.
    explicit DeviceContext(QSizeF devicePerMm) : devicePerMm_(devicePerMm) {}

    DcState& state() { return state_; }
    const DcState& state() const { return state_; }

    // The reference device's size in pixels, where the file gives it: a fixed mapping mode or
    // MM_ISOTROPIC then starts the extents at the device's, as the system does.
    void setDeviceSize(QSizeF pixels) { deviceSize_ = pixels; }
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
    bool windowWasSet() const { return windowSet_; }
    QRectF windowRect() const { return {state_.windowOrg, state_.windowExt}; }

    // Logical units to the reference device's pixels: the world transform, then the page.
    QTransform pageTransform() const;
    QTransform logicalToDevice() const { return state_.world * pageTransform(); }

    void save();
    // Negative: relative to the top of the stack; positive: an absolute level. True when the
    // state changed.
    bool restore(int which);

private:
    // Under MM_ISOTROPIC the system shrinks the viewport's extent on the axis of the larger
    // scale whenever an extent or the mode is set, and the shrunk extent stays when the mode
    // changes to MM_ANISOTROPIC.
    void fixIsotropic();

    QSizeF devicePerMm_;
    std::optional<QSizeF> deviceSize_;
    DcState state_;
    std::vector<DcState> saved_;
    bool windowSet_ = false;
};

} // namespace kx::metafile
