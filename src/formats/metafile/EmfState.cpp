// EMF records that set the device context's mapping, attributes and saved states.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "formats/metafile/EmfRecords.h"
#include "formats/metafile/MetafileSupport.h"

namespace kx::metafile {
namespace {

QTransform xform(ByteReader& r) {
    // Each value has its own declarator because those are read strictly left to right; as
    // arguments of one constructor call their order would be unspecified and the matrix could come
    // out shuffled.
    const double m11 = r.f32(), m12 = r.f32(), m21 = r.f32(), m22 = r.f32(), dx = r.f32(),
                 dy = r.f32();
    // A single NaN or infinity would spread to the coordinates mapped through the matrix, so the
    // exception stops playback before the transform reaches the context.
    if (!std::isfinite(m11) || !std::isfinite(m12) || !std::isfinite(m21) || !std::isfinite(m22) ||
        !std::isfinite(dx) || !std::isfinite(dy))
        throw malformed(Dialect::Emf, QStringLiteral("transform not finite"));
    return QTransform(m11, m12, m21, m22, dx, dy);
}

// Written as an integer by some programs and as a float by others.
double miterLimit(std::uint32_t raw) {
    float f;
    std::memcpy(&f, &raw, sizeof f);
    // An integer 10 arrives as 0x0000000A and gives 10.0; the float 10 arrives as 0x41200000, is
    // above the bound and is reinterpreted to the same 10.0. Floats whose bits lie below 0x10000
    // are vanishingly small, so no usable limit is mistaken for an integer.
    return raw < 0x10000 ? double(raw) : double(f);
}

} // namespace

void playEmfState(const EmfRecord& record, ByteReader& r, Playback& play) {
    GdiPlayer& p = play.player;
    DeviceContext& dc = p.dc();
    // Fetched again for each record; no case uses it after saveDc or restoreDc.
    DcState& s = p.state();
    switch (record.type) {
    case EMR_SETWINDOWEXTEX:
        dc.setWindowExt(emfSize(r));
        break;
    case EMR_SETWINDOWORGEX:
        dc.setWindowOrg(emfPoint(r));
        break;
    case EMR_SETVIEWPORTEXTEX:
        dc.setViewportExt(emfSize(r));
        break;
    case EMR_SETVIEWPORTORGEX:
        dc.setViewportOrg(emfPoint(r));
        break;
    case EMR_SCALEVIEWPORTEXTEX:
    case EMR_SCALEWINDOWEXTEX: {
        const double xNum = r.s32(), xDen = r.s32(), yNum = r.s32(), yDen = r.s32();
        if (record.type == EMR_SCALEVIEWPORTEXTEX)
            dc.scaleViewportExt(xNum, xDen, yNum, yDen);
        else
            dc.scaleWindowExt(xNum, xDen, yNum, yDen);
        break;
    }
    case EMR_SETMAPMODE:
        dc.setMapMode(int(r.u32()));
        break;
    case EMR_SETWORLDTRANSFORM:
        dc.setWorldTransform(xform(r));
        break;
    case EMR_MODIFYWORLDTRANSFORM: {
        // The matrix precedes the mode in the record, so it is read in a statement of its own.
        const QTransform t = xform(r);
        dc.modifyWorldTransform(t, int(r.u32()));
        break;
    }
    case EMR_SAVEDC:
        p.saveDc();
        break;
    case EMR_RESTOREDC:
        p.restoreDc(r.s32());
        break;
    case EMR_SETBKMODE:
        s.bkMode = int(r.u32());
        break;
    case EMR_SETPOLYFILLMODE:
        s.polyFill = int(r.u32());
        break;
    case EMR_SETROP2:
        s.rop2 = int(r.u32());
        noteRop2(play.stats, s.rop2);
        break;
    case EMR_SETSTRETCHBLTMODE:
        s.stretchMode = int(r.u32());
        break;
    case EMR_SETTEXTALIGN:
        s.textAlign = int(r.u32());
        break;
    case EMR_SETTEXTCOLOR:
        s.textColor = colorRef(r, p);
        break;
    case EMR_SETBKCOLOR:
        s.bkColor = colorRef(r, p);
        break;
    case EMR_MOVETOEX:
        p.moveTo(emfPoint(r));
        break;
    case EMR_SETARCDIRECTION:
        s.arcDirection = int(r.u32());
        break;
    case EMR_SETMITERLIMIT: {
        const double limit = miterLimit(r.u32());
        // A limit below 1, infinite or NaN leaves the previous one in force; 5000 is stored as
        // 1000.
        if (std::isfinite(limit) && limit >= 1)
            s.miterLimit = std::min(limit, 1000.0);
        break;
    }
    }
}

} // namespace kx::metafile
