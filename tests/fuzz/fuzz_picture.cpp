// The whole open path: format from content, our checks, Qt's readers and our own.
#include "FuzzSupport.h"
#include "formats/PictureLoader.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    kxfuzz::initialise();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    return kxfuzz::run(data, size,
                       [](QBuffer& buffer, const QByteArray&) { kx::decodePicture(buffer); });
}
