#pragma once

#include <csetjmp>
#include <cstdio>

#include <jpeglib.h>

namespace kx {

// libjpeg's error manager for a call that may longjmp back: an error jumps to `jump` with its
// text in `message`, and warnings never reach the user.
struct JpegErrors {
    jpeg_error_mgr manager;
    std::jmp_buf jump;
    char message[JMSG_LENGTH_MAX] = {};

    // Installs this manager in `info` (a compress or decompress struct, before its creation).
    template <class Info> void install(Info& info) {
        info.err = jpeg_std_error(&manager);
        manager.error_exit = [](j_common_ptr common) {
            auto* self = reinterpret_cast<JpegErrors*>(common->err);
            common->err->format_message(common, self->message);
            std::longjmp(self->jump, 1);
        };
        manager.output_message = [](j_common_ptr) {
        };
    }
};

} // namespace kx
