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

// The WMF records, one handler per family, each sent only the functions that the record list
// (RecordTypes.h) gives it. Each reads its record's fields from `r` (the bytes after size and
// function) and plays them.
void playWmfState(const WmfRecord& record, ByteReader& r, Playback& play);    // WmfState.cpp
void playWmfObjects(const WmfRecord& record, ByteReader& r, Playback& play);  // WmfObjects.cpp
void playWmfDrawing(const WmfRecord& record, ByteReader& r, Playback& play);  // WmfDrawing.cpp
void playWmfText(const WmfRecord& record, ByteReader& r, Playback& play);     // WmfText.cpp
void playWmfBitmaps(const WmfRecord& record, ByteReader& r, Playback& play);  // WmfBitmaps.cpp
void playWmfClipping(const WmfRecord& record, ByteReader& r, Playback& play); // WmfClipping.cpp

// Field readers the families share. Points are stored y first, rectangles bottom, right,
// top, left.
QPointF wmfPointYX(ByteReader& r);
QRectF wmfRectBRTL(ByteReader& r);
// A DIB stored whole (header, colours, bits), its colours given as colours or as indices into
// the player's selected palette (`usage`).
QImage wmfPackedDib(ByteReader r, bool& topDown, std::uint32_t usage, const GdiPlayer& player);
const Region* wmfRegionAt(GdiPlayer& player, std::uint32_t index);

} // namespace kx::metafile
