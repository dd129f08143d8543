// Our BMP reader: header checks, data checks and our own decoder of every form, including the
// forms Qt's reader would take (the decoder is the same one used beyond Qt's limit).
#include "FuzzSupport.h"
#include "formats/BmpReader.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    kxfuzz::initialise();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    return kxfuzz::run(data, size, [](QBuffer& buffer, const QByteArray&) {
        const kx::BmpLayout layout = kx::readBmpLayout(buffer);
        kx::checkBmpData(buffer, layout);
        const QImage image = kx::decodeBmp(buffer, layout);
        if (image.width() != layout.width || image.height() != layout.height)
            std::abort();
    });
}
