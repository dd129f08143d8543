#pragma once

// The graphics objects of EMF+ (brushes, pens, paths, regions, images, fonts, string formats),
// read from an Object record's data into the Qt types they are drawn with.
#include <variant>

#include <QBrush>
#include <QColor>
#include <QImage>
#include <QPainterPath>
#include <QPen>
#include <QString>
#include <QTransform>

#include "formats/ByteReader.h"
#include "formats/metafile/EmfPlusRecords.h"

namespace kx::metafile::emfplus {

struct Brush {
    QBrush brush;
    QColor background; // a hatch's back colour, painted beneath it; invalid for other brushes
};

struct Pen {
    Brush brush;
    double width = 1; // in `unit`
    Unit unit = Unit::World;
    Qt::PenCapStyle cap = Qt::FlatCap;
    Qt::PenJoinStyle join = Qt::MiterJoin;
    double miterLimit = 10;
    Qt::PenStyle style = Qt::SolidLine;
    QList<qreal> dashes; // in multiples of the width
};

// A region in world coordinates; `infinite` where no bound applies (the path is then unused).
struct Region {
    QPainterPath path;
    bool infinite = false;
};

struct Font {
    QString family;
    double emSize = 0; // in `unit`
    Unit unit = Unit::World;
    bool bold = false, italic = false, underline = false, strikeOut = false;
};

struct StringFormat {
    std::uint32_t flags = 0;
    std::uint32_t alignment = 0;     // 0 near, 1 centre, 2 far
    std::uint32_t lineAlignment = 0; // the same, across the lines
};

// A picture that an image object holds: an EMF, and where its reference device's pixels lie
// among the image's; or a WMF, drawn over its image's pixels (one a logical unit).
struct Metafile {
    QByteArray data;
    bool wmf = false;
    QTransform deviceToImage; // an EMF's
};

using Object = std::variant<std::monostate, Brush, Pen, QPainterPath, Region, QImage, Metafile,
                            Font, StringFormat>;

// Reads one object of `type` from an Object record's (reassembled) data. Throws Failure for data
// that does not hold together; kinds that are read but not drawn (image attributes, custom line
// caps, WMF images without their size, unknown pixel formats) give an empty object.
Object readObject(ObjectType type, ByteReader data);

// The pieces other records share with the objects.
QColor readColor(ByteReader& r);
Brush readBrush(ByteReader& r);
QPainterPath readPath(ByteReader& r);
QTransform readMatrix(ByteReader& r);
QRectF readRect(ByteReader& r, bool compressed);
QPolygonF readPoints(ByteReader& r, std::uint32_t count, bool compressed, bool relative);

// Device pixels per `unit` on a device of `dpi`; World counts as one.
double unitToPixels(Unit unit, double dpi);

} // namespace kx::metafile::emfplus
