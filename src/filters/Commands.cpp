/*
 * Each command picks a pixel kernel, binds whatever it needs beyond the view, and leaves the
 * pointer, the choice of pixels and the closing CommitEdit to runFilter.
 */
#include "filters/Commands.h"

#include "filters/FilterFrame.h"
#include "filters/Neighbourhood.h"
#include "filters/PerPixel.h"
#include "filters/Random.h"

namespace kx {
void Invert(FilterContext& ctx) {
    runFilter(ctx,
              [&ctx](const PixelView& v) { invertOnSurface(ctx.surface, v, ctx.doc.infoHeader); });
}

void Contrast(FilterContext& ctx) {
    runFilter(ctx, contrastBytes);
}

void RgbRotation(FilterContext& ctx) {
    runFilter(ctx, rotateRgb);
}

void Binarize(FilterContext& ctx, std::int16_t index) {
    // The threshold is an argument, so it is settled from the view before binarizePixels starts to
    // rewrite that same view.
    runFilter(ctx, [index](const PixelView& v) { binarizePixels(v, binarizeThreshold(v, index)); });
}

void Grayscale(FilterContext& ctx) {
    runFilter(ctx, grayscalePixels);
}

void Sepia(FilterContext& ctx) {
    runFilter(ctx, sepiaPixels);
}

void Sharpen(FilterContext& ctx) {
    runFilter(ctx, sharpenBytes);
}

void Soften(FilterContext& ctx) {
    runFilter(ctx, softenBytes);
}

void Emboss(FilterContext& ctx, std::int16_t index) {
    runFilter(ctx, [index](const PixelView& v) { embossBytes(v, index); });
}

void Diffuse(FilterContext& ctx) {
    // Reseeded before the hourglass, so two runs on the same picture differ.
    const SplitMix64 random = SplitMix64::fromClock();
    // Capturing by reference works because runFilter calls the kernel before it returns, while
    // `random` still exists.
    runFilter(ctx, [&random](const PixelView& v) { diffusePixels(v, random); });
}

void Outline(FilterContext& ctx) {
    runFilter(ctx, outlineBytes);
}

} // namespace kx
