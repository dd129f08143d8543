/*
 * Lets libtiff read a byte array through its client callbacks. The callbacks get the TiffMemory
 * back as their handle and share its position `at`, which reads advance and seeks replace. The
 * TiffMemory must therefore stay alive and in place while the TIFF is open.
 */
#include "formats/TiffMemory.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace kx {
namespace {

TiffMemory& memory(thandle_t h) {
    return *static_cast<TiffMemory*>(h);
}

tmsize_t readMemory(thandle_t h, void* data, tmsize_t size) {
    TiffMemory& m = memory(h);
    const toff_t end = toff_t(m.bytes.size());
    // At or past the end this yields 0, so a read is cut short rather than running beyond the
    // bytes.
    const tmsize_t n = m.at < end ? tmsize_t(std::min<toff_t>(end - m.at, toff_t(size))) : 0;
    std::memcpy(data, m.bytes.constData() + m.at, std::size_t(n));
    m.at += toff_t(n);
    return n;
}

// Opened for reading only: nothing is written.
tmsize_t writeMemory(thandle_t, void*, tmsize_t) {
    return 0;
}

toff_t seekMemory(thandle_t h, toff_t offset, int whence) {
    TiffMemory& m = memory(h);
    const toff_t base = whence == SEEK_CUR ? m.at : whence == SEEK_END ? toff_t(m.bytes.size()) : 0;
    m.at = base + offset;
    return m.at;
}

int closeMemory(thandle_t) {
    // Nothing to release: the bytes belong to the TiffMemory.
    return 0;
}

toff_t sizeOfMemory(thandle_t h) {
    return toff_t(memory(h).bytes.size());
}

int mapMemory(thandle_t, void**, toff_t*) {
    return 0;
}

void unmapMemory(thandle_t, void*, toff_t) {}

} // namespace

TIFF* TiffMemory::open() {
    // "m": no mapping, which this client does not offer.
    return TIFFClientOpen("memory", "rm", this, readMemory, writeMemory, seekMemory, closeMemory,
                          sizeOfMemory, mapMemory, unmapMemory);
}

} // namespace kx
