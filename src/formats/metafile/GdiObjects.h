#pragma once

#include <cstdint>
#include <set>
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

// The charset of fonts whose characters name symbol glyphs rather than letters.
inline constexpr int kSymbolCharset = 2;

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
// A palette's largest size: its count of entries is a 16-bit number.
inline constexpr std::size_t kMaxPaletteEntries = 65536;

struct Region {
    QPainterPath area; // logical units
};

using GdiObject = std::variant<std::monostate, Pen, Brush, Font, Palette, Region>;

// The stock objects' numbers (GetStockObject's). In EMF records an object index with
// `kStockFlag` set names one of them.
enum StockObject : std::uint32_t {
    WHITE_BRUSH = 0,
    LTGRAY_BRUSH = 1,
    GRAY_BRUSH = 2,
    DKGRAY_BRUSH = 3,
    BLACK_BRUSH = 4,
    NULL_BRUSH = 5,
    WHITE_PEN = 6,
    BLACK_PEN = 7,
    NULL_PEN = 8,
    OEM_FIXED_FONT = 10,
    ANSI_FIXED_FONT = 11,
    ANSI_VAR_FONT = 12,
    SYSTEM_FONT = 13,
    DEVICE_DEFAULT_FONT = 14,
    DEFAULT_PALETTE = 15,
    SYSTEM_FIXED_FONT = 16,
    DEFAULT_GUI_FONT = 17,
    DC_BRUSH = 18,
    DC_PEN = 19,
};
inline constexpr std::uint32_t kStockFlag = 0x80000000u;
// The state's palette where none of the table is selected (the default palette).
inline constexpr std::uint32_t kNoPalette = 0xFFFFFFFFu;

// A stock object; std::monostate for one that changes nothing here.
GdiObject stockObject(std::uint32_t stock);

class ObjectTable {
public:
    explicit ObjectTable(std::size_t size);

    // WMF puts each new object into the lowest free slot, and a full table is refused (Failure);
    // EMF names its index. A record naming an index outside the table is ignored, as the system
    // ignores it: nothing is created or deleted there, and what it holds is nothing.
    void create(GdiObject object);
    void createAt(std::uint32_t index, GdiObject object);
    const GdiObject& at(std::uint32_t index) const;
    // The object in a slot of the table, null for an index outside it.
    GdiObject* find(std::uint32_t index);
    void remove(std::uint32_t index);
    std::size_t size() const { return slots_.size(); }

private:
    void put(std::uint32_t index, GdiObject object);

    std::vector<GdiObject> slots_;
    // The empty slots, lowest first: a file may fill the table and then create and delete in
    // its last slot hundreds of thousands of times.
    std::set<std::uint32_t> free_;
};

} // namespace kx::metafile
