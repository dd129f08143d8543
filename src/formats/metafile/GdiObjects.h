#pragma once

#include <cstdint>
#include <variant>
#include <vector>

#include <QColor>
#include <QImage>
#include <QPainterPath>
#include <QString>

namespace kx::metafile {

// The logical objects of a device context and the table the records keep them in.

// Pen styles (PS_*), brush styles (BS_*).
inline constexpr int kPsSolid = 0, kPsNull = 5, kPsUserStyle = 7, kPsGeometric = 0x10000;
inline constexpr int kBsSolid = 0, kBsNull = 1, kBsHatched = 2, kBsPattern = 3;

struct Pen {
    int style = kPsSolid; // PS_* including the end cap, join and type bits
    double width = 0;
    QColor color = Qt::black;
    std::vector<qreal> dashes; // PS_USERSTYLE, in logical units
};

struct Brush {
    int style = kBsSolid;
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

// A stock object (GetStockObject's numbers); std::monostate for one that changes nothing here.
GdiObject stockObject(std::uint32_t stock);
inline constexpr std::uint32_t kStockFlag = 0x80000000u, kDefaultPalette = 15;

class ObjectTable {
public:
    explicit ObjectTable(std::size_t size) : slots_(size) {}

    // WMF puts each new object into the lowest free slot; EMF names its index. Both throw
    // Failure for a full table or an index outside it.
    void create(GdiObject object);
    void createAt(std::uint32_t index, GdiObject object);
    const GdiObject& at(std::uint32_t index) const;
    void remove(std::uint32_t index);
    std::size_t size() const { return slots_.size(); }

private:
    std::vector<GdiObject> slots_;
};

} // namespace kx::metafile
