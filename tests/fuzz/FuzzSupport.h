#pragma once

// What every fuzz target needs: a GUI application for fonts and image plugins (offscreen), a
// pixel budget so that a header cannot ask for gigabytes, and the bytes as a read-only device.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include <QBuffer>
#include <QGuiApplication>

#include "files/Failure.h"
#include "formats/PictureFormats.h"
#include "formats/PictureLoader.h"

namespace kxfuzz {

inline void initialise() {
    static int argc = 1;
    static char name[] = "fuzz";
    static char* argv[] = {name, nullptr};
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    static QGuiApplication app(argc, argv);
    kx::setPixelBudget(std::int64_t(1) << 20);
    kx::setPictureAllocationLimit();
}

// Runs `decode` over the input; a Failure is the expected way to refuse it.
template <typename Decode> int run(const std::uint8_t* data, std::size_t size, Decode decode) {
    QByteArray bytes(reinterpret_cast<const char*>(data), qsizetype(size));
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::ReadOnly);
    try {
        decode(buffer, bytes);
    } catch (const kx::Failure&) {
    }
    return 0;
}

} // namespace kxfuzz
