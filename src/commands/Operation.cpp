/*
 * Hands the document's pixels to the filter function of the step's kind. One view, taken up front,
 * serves all the cases; only invert also needs the surface and the info header, and only diffuse
 * the random stream.
 */
#include "commands/Operation.h"

#include "commands/FilterFrame.h"
#include "filters/Neighbourhood.h"
#include "filters/PerPixel.h"

namespace kx {

void applyStep(const Step& step, Document& doc, PictureSurface& surface, const SplitMix64& random) {
    const PixelView v = doc.view();
    switch (step.kind) {
    case OperationKind::Invert:
        return invertOnSurface(surface, v, doc.infoHeader);
    case OperationKind::Contrast:
        return contrastBytes(v);
    case OperationKind::RgbRotation:
        return rotateRgb(v);
    case OperationKind::Binarize:
        // The threshold is worked out before binarizePixels starts, so it comes from the pixels as
        // they were.
        return binarizePixels(v, binarizeThreshold(v, step.index));
    case OperationKind::Grayscale:
        return grayscalePixels(v);
    case OperationKind::Sepia:
        return sepiaPixels(v);
    case OperationKind::Sharpen:
        return sharpenBytes(v);
    case OperationKind::Soften:
        return softenBytes(v);
    case OperationKind::Emboss:
        return embossBytes(v, step.index);
    case OperationKind::Diffuse:
        return diffusePixels(v, random);
    case OperationKind::Outline:
        return outlineBytes(v);
    }
}

} // namespace kx
