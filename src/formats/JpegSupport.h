#pragma once

// What the whole-picture JPEG decode and the row-by-row one share, so that both refuse the same
// files with the same words.
#include <csetjmp>
#include <cstdint>
#include <cstdio>

#include <jpeglib.h>

namespace kx::jpeg {

struct ErrorManager {
    jpeg_error_mgr base;
    std::jmp_buf jump;
    char message[JMSG_LENGTH_MAX];
};

// libjpeg's error_exit: the message into the manager, then back to its setjmp.
[[noreturn]] void fail(j_common_ptr info);
// libjpeg's emit_message: damaged scan data fails, other warnings pass unprinted.
void onMessage(j_common_ptr info, int level);
// The orientation tag of IFD0 in an APP1 "Exif" segment, 1 when there is none.
int exifOrientation(const jpeg_decompress_struct& info);
// Fewest bytes of entropy-coded data that can hold every block.
std::uint64_t fewestScanBytes(const jpeg_decompress_struct& info);
// The Failure for what libjpeg reported through `errors`.
[[noreturn]] void throwFailure(const ErrorManager& errors);

} // namespace kx::jpeg
