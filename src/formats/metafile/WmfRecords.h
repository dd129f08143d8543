#pragma once

#include <cstdint>

#include "formats/ByteReader.h"
#include "formats/metafile/RecordFields.h"
#include "formats/metafile/RecordTypes.h"

namespace kx::metafile {

// One WMF record: its function and its size in 16-bit words, the 6-byte head included.
struct WmfRecord {
    std::uint16_t function;
    std::uint32_t words;
};

// The WMF records, one handler per family. Each reads its record's fields from `r` (the bytes
// after size and function), plays them, and returns false for a function outside its family.
bool playWmfState(const WmfRecord& record, ByteReader& r, Playback& play);    // WmfState.cpp
bool playWmfObjects(const WmfRecord& record, ByteReader& r, Playback& play);  // WmfObjects.cpp
bool playWmfDrawing(const WmfRecord& record, ByteReader& r, Playback& play);  // WmfDrawing.cpp
bool playWmfText(const WmfRecord& record, ByteReader& r, Playback& play);     // WmfText.cpp
bool playWmfBitmaps(const WmfRecord& record, ByteReader& r, Playback& play);  // WmfBitmaps.cpp
bool playWmfClipping(const WmfRecord& record, ByteReader& r, Playback& play); // WmfClipping.cpp

// Field readers the families share. Points are stored y first, rectangles bottom, right,
// top, left.
QPointF wmfPointYX(ByteReader& r);
QRectF wmfRectBRTL(ByteReader& r);
// A DIB stored whole (header, colours, bits).
QImage wmfPackedDib(ByteReader r, bool& topDown);
const Region* wmfRegionAt(GdiPlayer& player, std::uint32_t index);

} // namespace kx::metafile
