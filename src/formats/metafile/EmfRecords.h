#pragma once

#include <cstdint>

#include "formats/ByteReader.h"
#include "formats/metafile/RecordFields.h"
#include "formats/metafile/RecordTypes.h"

namespace kx::metafile {

// One EMF record: its type and its bytes, the 8-byte type and size included (offsets inside a
// record count from its start).
struct EmfRecord {
    std::uint32_t type;
    ByteReader bytes;
};

// The EMF records, one handler per family, each sent only the types that the record list
// (RecordTypes.h) gives it. Each reads its record's fields from `r` (the bytes after type and
// size) and plays them.
void playEmfState(const EmfRecord& record, ByteReader& r, Playback& play);    // EmfState.cpp
void playEmfObjects(const EmfRecord& record, ByteReader& r, Playback& play);  // EmfObjects.cpp
void playEmfDrawing(const EmfRecord& record, ByteReader& r, Playback& play);  // EmfDrawing.cpp
void playEmfPaths(const EmfRecord& record, ByteReader& r, Playback& play);    // EmfDrawing.cpp
void playEmfText(const EmfRecord& record, ByteReader& r, Playback& play);     // EmfText.cpp
void playEmfBitmaps(const EmfRecord& record, ByteReader& r, Playback& play);  // EmfBitmaps.cpp
void playEmfClipping(const EmfRecord& record, ByteReader& r, Playback& play); // EmfClipping.cpp

// Field readers the families share.
QPointF emfPoint(ByteReader& r);
QRectF emfRect(ByteReader& r);
QSizeF emfSize(ByteReader& r);
// The part of a record at an offset from its start, which must lie inside it.
ByteReader emfPart(const ByteReader& record, std::uint32_t offset, std::uint32_t bytes);
// RGNDATA: a header and its rectangles.
QPainterPath emfRegion(ByteReader r);
// A DIB named by offsets and sizes inside its record, its colours given as colours or as
// indices into the player's selected palette (`usage`); a null image where there is none.
QImage emfDib(const ByteReader& record, std::uint32_t offBmi, std::uint32_t cbBmi,
              std::uint32_t offBits, std::uint32_t cbBits, std::uint32_t usage, bool keepAlpha,
              bool& topDown, const GdiPlayer& player);
// UTF-16 text of `units` code units.
QString emfUtf16(ByteReader r, std::size_t units);

} // namespace kx::metafile
