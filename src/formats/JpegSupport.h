#pragma once

// What the whole-picture JPEG decode and the row-by-row one share, so that both refuse the same
// files with the same words.
#include <cstdint>
#include <cstdio>

#include <jpeglib.h>

#include "formats/JpegErrors.h"

namespace kx::jpeg {

// libjpeg's emit_message beside JpegErrors: damaged scan data fails through the manager's
// error_exit, other warnings pass unprinted.
void onMessage(j_common_ptr info, int level);
// The orientation tag of IFD0 in an APP1 "Exif" segment, 1 when there is none.
int exifOrientation(const jpeg_decompress_struct& info);
// Fewest bytes of entropy-coded data that can hold every block.
std::uint64_t fewestScanBytes(const jpeg_decompress_struct& info);
// The Failure for what libjpeg reported through `errors`.
[[noreturn]] void throwFailure(const JpegErrors& errors);

} // namespace kx::jpeg
