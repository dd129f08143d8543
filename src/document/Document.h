#pragma once

#include <cstdint>

#include <QString>

#include "document/Bmp.h"
#include "document/ByteBuffer.h"
#include "document/PixelView.h"

namespace kx {

// Everything the program knows about the one picture; the surface shows its `pixels`.
// Only LoadSnapshot assigns the headers, the geometry and `pixels`, and takePicture and
// adoptPicture the same from a new picture as the surface takes it (the bytes its snapshot 0 is
// written from); the surface's setPicture of no picture clears them.
struct Document {
    BitmapFileHeader fileHeader;
    BitmapInfoHeader infoHeader;
    QString docName;
    std::int16_t undoLevel = 0;
    std::int16_t redoLevel = 0;
    bool isModified = false;
    ByteBuffer pixels;
    std::int32_t pixelBytes = 0;
    std::int32_t imageWidth = 0;
    std::int32_t imageHeight = 0;
    std::int32_t rowStride = 0;

    PixelView view() { return {pixels.data(), pixelBytes, imageWidth, imageHeight, rowStride}; }

    // Whether a picture has been opened or pasted: only then do the commands have work to do.
    bool hasPicture() const { return pixelBytes > 0; }

    // A second buffer of the size of `pixels`, so that the next snapshot is read without
    // allocating (and faulting in) a fresh array. The history knows when it holds a step's
    // picture (the one an edit replaced, or a walk left) and takes Undo and Redo from it then.
    ByteBuffer spare;
};

} // namespace kx
