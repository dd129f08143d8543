#pragma once

#include <cstddef>
#include <cstdint>

#include <QByteArray>

namespace kx::metafile {

// The slack that real writers leave in files that are otherwise whole, each tolerated by name.
// A file whose records break anywhere else is still refused.
namespace slack {

// Bytes after the end record (padding to a block, a second copy's start) are never read.

// The last record before the end record whose fields run a little past its length: it is
// played as far as it goes (the missing fields read as 0) instead of refused.

// The header's count of the file's bytes (EMF) or words (WMF) disagreeing with the file's
// length: the records decide where the file ends, and the readers never compare the two.

// An EMF record size that is not a multiple of 4: the next record starts where the size says or
// at the next multiple of 4, whichever holds a plausible record; 0 where neither does.
std::size_t nextEmfRecord(const std::uint8_t* data, std::size_t size, std::size_t pos,
                          std::uint32_t recordSize);

// The end record, cut short by the file's end: what remains of it at `pos` is enough to know it
// for the end record.
bool emfEndCutShort(const std::uint8_t* data, std::size_t size, std::size_t pos);
// The file with its end record at `pos` made whole, for readers that walk the records again.
QByteArray withWholeEmfEnd(const QByteArray& data, std::size_t pos);
bool wmfEndCutShort(const std::uint8_t* data, std::size_t size, std::size_t pos);

} // namespace slack
} // namespace kx::metafile
