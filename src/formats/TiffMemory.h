#pragma once

#include <tiffio.h>

#include <QByteArray>

namespace kx {

// A TIFF in memory for libtiff's client interface, read from `bytes` (a shallow copy of the
// file's, never written to).
struct TiffMemory {
    QByteArray bytes;
    toff_t at = 0;

    // TIFFClientOpen on this memory, for reading. Null when libtiff refuses it.
    TIFF* open();
};

} // namespace kx
