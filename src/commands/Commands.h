#pragma once

#include <cstdint>

#include "document/Document.h"
#include "document/Feedback.h"
#include "document/History.h"
#include "document/PictureSurface.h"

namespace kx {

// What an image operation works on; the window owns every part of it. `feedback` is the
// pointer-and-message half of the window's one user-interface port.
struct FilterContext {
    Document& doc;
    PictureSurface& surface;
    History& history;
    Feedback& feedback;
};

// The commands of the image menu. Each runs through the one filter frame: hourglass, kernel on
// the Document's pixels, CommitEdit, the pointer back and any refusal told.
void Invert(FilterContext& ctx);
void Contrast(FilterContext& ctx);
void RgbRotation(FilterContext& ctx);
void Binarize(FilterContext& ctx, std::int16_t index); // index 2, 3 or 4
void Grayscale(FilterContext& ctx);
void Sepia(FilterContext& ctx);
void Sharpen(FilterContext& ctx);
void Soften(FilterContext& ctx);
void Emboss(FilterContext& ctx, std::int16_t index); // index 0, 1 or 2
void Diffuse(FilterContext& ctx);
void Outline(FilterContext& ctx);

} // namespace kx
