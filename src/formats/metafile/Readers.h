#pragma once

#include <cstddef>

#include <QByteArray>
#include <QRectF>
#include <QSizeF>

#include "formats/metafile/GdiPlayer.h"
#include "formats/metafile/RecordFields.h"

namespace kx::metafile {

// Caps beyond which a metafile is refused rather than played.
inline constexpr std::size_t kMaxRecords = 4'000'000;
inline constexpr std::size_t kMaxObjects = 16'384;

struct WmfInfo {
    bool placeable = false;
    QRectF bounds;   // placeable: the header's bounding box, logical units
    double inch = 0; // placeable: logical units per inch
    std::size_t recordsStart = 0;
    std::size_t objects = 0;
};

// Both readers throw Failure for a file that is not a well-formed metafile: a header that does
// not hold together, a record whose length or counts leave its bounds, a full object table, too
// many records, a file that ends before its end record.
WmfInfo readWmfInfo(const QByteArray& data);
PlayStats playWmf(const QByteArray& data, const WmfInfo& info, GdiPlayer& player);
// The EMF that a WMF may carry in pieces in its escape records (META_ESCAPE_ENHANCED_METAFILE),
// as the writer drew it before converting it; empty where there is none or the pieces do not
// add up to the size they state.
QByteArray embeddedEmf(const QByteArray& data, const WmfInfo& info);

struct EmfInfo {
    QRectF bounds; // device units, inclusive
    QRectF frame;  // 0.01 mm, inclusive
    QSizeF device; // reference device, pixels
    QSizeF millimetres;
    std::size_t objects = 0;
    std::size_t records = 0;
};

EmfInfo readEmfInfo(const QByteArray& data);
// Device pixels per millimetre of the EMF's reference device; 96 dpi where the header gives none.
QSizeF emfDevicePerMm(const EmfInfo& info);
PlayStats playEmf(const QByteArray& data, GdiPlayer& player);

} // namespace kx::metafile
