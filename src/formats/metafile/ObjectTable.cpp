#include "formats/metafile/GdiObjects.h"

#include "files/Failure.h"

namespace kx::metafile {
namespace {

Failure outside(std::uint32_t index) {
    return Failure(QStringLiteral("metafile: object index %1 outside the table").arg(index));
}

Brush solid(QColor c) {
    return Brush{kBsSolid, c, 0, {}};
}

} // namespace

GdiObject stockObject(std::uint32_t stock) {
    switch (stock) {
    case 0:  // WHITE_BRUSH
    case 18: // DC_BRUSH
        return solid(Qt::white);
    case 1: // LTGRAY_BRUSH
        return solid(QColor(0xC0, 0xC0, 0xC0));
    case 2: // GRAY_BRUSH
        return solid(QColor(0x80, 0x80, 0x80));
    case 3: // DKGRAY_BRUSH
        return solid(QColor(0x40, 0x40, 0x40));
    case 4: // BLACK_BRUSH
        return solid(Qt::black);
    case 5: // NULL_BRUSH
        return Brush{kBsNull, Qt::white, 0, {}};
    case 6: // WHITE_PEN
        return Pen{kPsSolid, 0, Qt::white, {}};
    case 7:  // BLACK_PEN
    case 19: // DC_PEN
        return Pen{kPsSolid, 0, Qt::black, {}};
    case 8: // NULL_PEN
        return Pen{kPsNull, 0, Qt::black, {}};
    case 10: // OEM_FIXED_FONT
    case 11: // ANSI_FIXED_FONT
    case 12: // ANSI_VAR_FONT
    case 13: // SYSTEM_FONT
    case 14: // DEVICE_DEFAULT_FONT
    case 16: // SYSTEM_FIXED_FONT
    case 17: // DEFAULT_GUI_FONT
        return Font{};
    case kDefaultPalette:
        return Palette{};
    default:
        return std::monostate{};
    }
}

void ObjectTable::create(GdiObject object) {
    for (auto& slot : slots_)
        if (std::holds_alternative<std::monostate>(slot)) {
            slot = std::move(object);
            return;
        }
    throw Failure(QStringLiteral("metafile: object table full"));
}

void ObjectTable::createAt(std::uint32_t index, GdiObject object) {
    if (index >= slots_.size())
        throw outside(index);
    slots_[index] = std::move(object);
}

const GdiObject& ObjectTable::at(std::uint32_t index) const {
    if (index >= slots_.size())
        throw outside(index);
    return slots_[index];
}

void ObjectTable::remove(std::uint32_t index) {
    if (index >= slots_.size())
        throw outside(index);
    slots_[index] = std::monostate{};
}

} // namespace kx::metafile
