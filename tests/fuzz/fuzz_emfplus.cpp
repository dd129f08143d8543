// Our EMF+ player: the input is a run of EMF+ records, framed here as the one comment of an EMF
// file with a header and an end record, so that every mutation reaches the records themselves.
#include "FuzzSupport.h"
#include "formats/metafile/Metafile.h"

namespace {

void put32(QByteArray& b, std::uint32_t v) {
    for (int i = 0; i < 4; ++i)
        b.append(char((v >> (8 * i)) & 0xFF));
}

// A 200 x 200 pixel picture on a 96 dpi reference device.
QByteArray framed(const QByteArray& records) {
    QByteArray comment;
    put32(comment, 70);
    put32(comment, std::uint32_t(16 + records.size()));
    put32(comment, std::uint32_t(4 + records.size()));
    put32(comment, 0x2B464D45);
    comment += records;
    const std::uint32_t eof[] = {14, 20, 0, 16, 20};
    const std::uint32_t head[] = {1, 108, 0, 0, 199, 199, 0, 0, 5292, 5292, 0x464D4520, 0x10000};
    QByteArray file;
    for (std::uint32_t v : head)
        put32(file, v);
    put32(file, std::uint32_t(108 + comment.size() + 20));
    put32(file, 3);
    put32(file, 1);
    for (std::uint32_t v : {0u, 0u, 0u, 960u, 480u, 254u, 127u, 0u, 0u, 0u, 254000u, 127000u})
        put32(file, v);
    file += comment;
    for (std::uint32_t v : eof)
        put32(file, v);
    return file;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    kxfuzz::initialise();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    return kxfuzz::run(data, size,
                       [](QBuffer&, const QByteArray& bytes) { kx::renderEmf(framed(bytes)); });
}
