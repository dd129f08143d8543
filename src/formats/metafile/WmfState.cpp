// WMF records that set the device context's mapping, attributes and saved states.
#include "formats/metafile/MetafileSupport.h"
#include "formats/metafile/WmfRecords.h"

namespace kx::metafile {
namespace {

// The height is stored first, as y is in a point. Signs are kept, since a negative extent turns an
// axis round.
QSizeF extent(ByteReader& r) {
    const QPointF e = wmfPointYX(r);
    return {e.x(), e.y()};
}

} // namespace

// Mapping goes to the device context, while colours and modes are written straight into the
// current state, as the numbers stand in the file. Code that uses these fields later must cope
// with values outside GDI's lists.
void playWmfState(const WmfRecord& record, ByteReader& r, Playback& play) {
    GdiPlayer& p = play.player;
    DeviceContext& dc = p.dc();
    // Fetched anew for each record, so a save or restore in one record cannot leave the next with
    // an old reference.
    DcState& s = p.state();
    switch (record.function) {
    case META_SETWINDOWORG:
        dc.setWindowOrg(wmfPointYX(r));
        break;
    case META_SETWINDOWEXT:
        dc.setWindowExt(extent(r));
        break;
    case META_SETVIEWPORTORG:
        dc.setViewportOrg(wmfPointYX(r));
        break;
    case META_SETVIEWPORTEXT:
        dc.setViewportExt(extent(r));
        break;
    case META_OFFSETWINDOWORG:
        dc.offsetWindowOrg(wmfPointYX(r));
        break;
    case META_OFFSETVIEWPORTORG:
        dc.offsetViewportOrg(wmfPointYX(r));
        break;
    case META_SCALEWINDOWEXT:
    case META_SCALEVIEWPORTEXT: {
        // Denominators precede numerators and y precedes x. Stored values 2, 1, 4, 3 scale x by
        // 3/4 and y by 1/2.
        const double yDen = r.s16(), yNum = r.s16(), xDen = r.s16(), xNum = r.s16();
        if (record.function == META_SCALEWINDOWEXT)
            dc.scaleWindowExt(xNum, xDen, yNum, yDen);
        else
            dc.scaleViewportExt(xNum, xDen, yNum, yDen);
        break;
    }
    case META_SETMAPMODE:
        dc.setMapMode(r.u16());
        break;
    case META_SAVEDC:
        p.saveDc();
        break;
    case META_RESTOREDC:
        // Signed because in GDI a negative number counts back from the current state, -1 being the
        // last one saved, while a positive one names a saved level.
        p.restoreDc(r.s16());
        break;
    case META_SETBKMODE:
        s.bkMode = r.u16();
        break;
    case META_SETROP2:
        s.rop2 = r.u16();
        // Noted here as well as stored, so the statistics learn of the mode even if nothing is
        // drawn with it.
        noteRop2(play.stats, s.rop2);
        break;
    case META_SETPOLYFILLMODE:
        s.polyFill = r.u16();
        break;
    case META_SETSTRETCHBLTMODE:
        s.stretchMode = r.u16();
        break;
    case META_SETTEXTCHAREXTRA:
        s.charExtra = r.s16();
        break;
    case META_SETBKCOLOR:
        s.bkColor = colorRef(r, p);
        break;
    case META_SETTEXTCOLOR:
        s.textColor = colorRef(r, p);
        break;
    case META_SETTEXTALIGN:
        s.textAlign = r.u16();
        break;
    case META_MOVETO:
        p.moveTo(wmfPointYX(r));
        break;
    }
}

} // namespace kx::metafile
