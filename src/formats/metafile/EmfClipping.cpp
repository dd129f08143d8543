// EMF records that change the clip.
#include "formats/metafile/EmfRecords.h"

namespace kx::metafile {

void playEmfClipping(const EmfRecord& record, ByteReader& r, Playback& play) {
    GdiPlayer& p = play.player;
    switch (record.type) {
    case EMR_OFFSETCLIPRGN:
        p.offsetClip(emfPoint(r));
        break;
    case EMR_EXCLUDECLIPRECT:
        p.excludeClipRect(emfRect(r));
        break;
    case EMR_INTERSECTCLIPRECT:
        p.intersectClipRect(emfRect(r));
        break;
    case EMR_SELECTCLIPPATH:
        p.selectClipPath(int(r.u32()));
        break;
    case EMR_EXTSELECTCLIPRGN: {
        const std::uint32_t cb = r.u32();
        const int mode = int(r.u32());
        if (cb == 0)
            p.selectClipDeviceRegion(std::nullopt, mode);
        else
            p.selectClipDeviceRegion(emfRegion(r.sub(cb)), mode);
        break;
    }
    case EMR_SETMETARGN:
        // The meta region only matters to a picture played inside another.
        break;
    }
}

} // namespace kx::metafile
