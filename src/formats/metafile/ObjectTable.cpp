/*
 * Keeps the drawing objects a metafile creates in a fixed number of numbered slots, and builds the
 * stock ones on request. The table's own writes go through put, which holds free_ to the indices
 * whose slot is empty, and create takes its index from there. An index out of range is ignored or
 * answered with nothing; only a full table throws.
 */
#include "formats/metafile/GdiObjects.h"

#include "files/Failure.h"

namespace kx::metafile {
namespace {

Brush solid(QColor c) {
    return Brush{kBsSolid, c, 0, {}};
}

} // namespace

GdiObject stockObject(std::uint32_t stock) {
    switch (stock) {
    case WHITE_BRUSH:
    case DC_BRUSH:
        return solid(Qt::white);
    case LTGRAY_BRUSH:
        return solid(QColor(0xC0, 0xC0, 0xC0));
    case GRAY_BRUSH:
        return solid(QColor(0x80, 0x80, 0x80));
    case DKGRAY_BRUSH:
        return solid(QColor(0x40, 0x40, 0x40));
    case BLACK_BRUSH:
        return solid(Qt::black);
    case NULL_BRUSH:
        return Brush{kBsNull, Qt::white, 0, {}};
    case WHITE_PEN:
        return Pen{kPsSolid, 0, Qt::white, {}};
    case BLACK_PEN:
    case DC_PEN:
        return Pen{kPsSolid, 0, Qt::black, {}};
    case NULL_PEN:
        return Pen{kPsNull, 0, Qt::black, {}};
    case OEM_FIXED_FONT:
    case ANSI_FIXED_FONT:
    case ANSI_VAR_FONT:
    case SYSTEM_FONT:
    case DEVICE_DEFAULT_FONT:
    case SYSTEM_FIXED_FONT:
    case DEFAULT_GUI_FONT:
        return Font{};
    case DEFAULT_PALETTE:
        return Palette{};
    default:
        return std::monostate{};
    }
}

ObjectTable::ObjectTable(std::size_t size) : slots_(size) {
    for (std::size_t i = 0; i < size; ++i)
        free_.insert(free_.end(), std::uint32_t(i));
}

// Checks no bounds: callers pass an index below slots_.size(). Storing std::monostate is what
// frees a slot.
void ObjectTable::put(std::uint32_t index, GdiObject object) {
    slots_[index] = std::move(object);
    if (std::holds_alternative<std::monostate>(slots_[index]))
        free_.insert(index);
    else
        free_.erase(index);
}

void ObjectTable::create(GdiObject object) {
    if (free_.empty())
        throw Failure(QStringLiteral("metafile: object table full"));
    put(*free_.begin(), std::move(object));
}

// An occupied slot is overwritten without a remove first.
void ObjectTable::createAt(std::uint32_t index, GdiObject object) {
    if (index < slots_.size())
        put(index, std::move(object));
}

const GdiObject& ObjectTable::at(std::uint32_t index) const {
    static const GdiObject kNone;
    return index < slots_.size() ? slots_[index] : kNone;
}

// Null only out of range: a free slot gives a pointer to an empty object. Filling or emptying a
// slot through it would bypass free_.
GdiObject* ObjectTable::find(std::uint32_t index) {
    return index < slots_.size() ? &slots_[index] : nullptr;
}

void ObjectTable::remove(std::uint32_t index) {
    if (index < slots_.size())
        put(index, std::monostate{});
}

} // namespace kx::metafile
