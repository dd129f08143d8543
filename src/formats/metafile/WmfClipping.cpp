// WMF records that change the clip.
#include "formats/metafile/WmfRecords.h"

namespace kx::metafile {

// Each case turns its fields into logical coordinates and leaves combining them with the current
// clip to the player.
void playWmfClipping(const WmfRecord& record, ByteReader& r, Playback& play) {
    GdiPlayer& p = play.player;
    switch (record.function) {
    case META_SELECTCLIPREGION: {
        const Region* region = wmfRegionAt(p, r.u16());
        // An index that holds no region passes nullopt, not an empty path, so the player can tell
        // a missing region from one without area.
        p.selectClipRegion(region ? std::optional<QPainterPath>(region->area) : std::nullopt,
                           RGN_COPY);
        break;
    }
    case META_OFFSETCLIPRGN:
        p.offsetClip(wmfPointYX(r));
        break;
    case META_EXCLUDECLIPRECT:
        p.excludeClipRect(wmfRectBRTL(r));
        break;
    case META_INTERSECTCLIPRECT:
        p.intersectClipRect(wmfRectBRTL(r));
        break;
    }
}

} // namespace kx::metafile
