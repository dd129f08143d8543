#pragma once

#include <cstddef>

#include <QByteArray>
#include <QRectF>
#include <QSizeF>

#include "formats/metafile/GdiPlayer.h"
#include "formats/metafile/RecordFields.h"

namespace kx::metafile {

// The screen's pixels per millimetre at 96 dpi, the reference where a file gives none.
inline constexpr double kScreenPerMm = 96 / 25.4;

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
// The picture played into a rectangle, as the system plays one: its `bounds` are the window, the
// `viewport` (from the origin) its image; the records' own window settings replace these.
PlayStats playWmfInto(const QByteArray& data, const WmfInfo& info, GdiPlayer& player,
                      const QRectF& bounds, QSizeF viewport);

struct EmfInfo {
    QRectF bounds; // device units, inclusive
    QRectF frame;  // 0.01 mm, inclusive
    QSizeF device; // reference device, pixels
    QSizeF millimetres;
    std::size_t objects = 0;
    std::size_t records = 0;
};

EmfInfo readEmfInfo(const QByteArray& data);
// Whether the header gives the reference device in pixels and in millimetres.
bool deviceKnown(const EmfInfo& info);
// Device pixels per millimetre of the EMF's reference device; 96 dpi where the header gives none.
QSizeF emfDevicePerMm(const EmfInfo& info);
PlayStats playEmf(const QByteArray& data, GdiPlayer& player);

} // namespace kx::metafile
