// Pens and brushes of the device context as Qt draws them.
#include "formats/metafile/GdiPlayer.h"
#include "formats/metafile/MetafileSupport.h"

#include <algorithm>
#include <cmath>

namespace kx::metafile {

QPen GdiPlayer::qtPen() const {
    const Pen& p = state().pen;
    const int style = p.style & 0xF;
    if (style == kPsNull)
        return Qt::NoPen;
    QPen pen(p.color);
    const double scale = logicalToOutputScale();
    const bool wide = p.width * scale >= 1.5;
    if (!wide) {
        pen.setCosmetic(true);
        pen.setWidthF(1);
        // Raster operations combine colours bit by bit: there a blend means nothing.
        if (state().rop2 == R2_COPYPEN)
            pen.setColor(lineColour(p.color, p.width * scale));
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
    pen.setMiterLimit(state().miterLimit);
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
        for (qreal d : p.dashes)
            pattern.append(std::max<qreal>(d / (wide ? p.width : 1.0 / scale), 0.01));
        break;
    default:
        break;
    }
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
        QBrush brush(b.color, b.hatch >= 0 && b.hatch < 6 ? hatches[b.hatch] : Qt::SolidPattern);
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

} // namespace kx::metafile
