// Our metafile player: both record readers and the device context they share. The first byte
// chooses the reader, so that one corpus feeds both.
#include "FuzzSupport.h"
#include "formats/metafile/Metafile.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    kxfuzz::initialise();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    return kxfuzz::run(data, size, [](QBuffer&, const QByteArray& bytes) {
        const kx::PictureKind kind = kx::sniffPicture(bytes.left(64));
        if (kind == kx::PictureKind::Emf)
            kx::renderEmf(bytes);
        else if (kind == kx::PictureKind::Wmf)
            kx::renderWmf(bytes);
    });
}
