/*
 * Turns each image command into a Step, an operation kind plus an index for Binarize and Emboss,
 * and hands it to runFilter through one local helper; no pixel is touched here.
 */
#include "commands/Commands.h"

#include "commands/FilterFrame.h"
#include "commands/Operation.h"
#include "filters/Random.h"

namespace kx {
namespace {

// Without a generator of its own a command gets one seeded with 0, the same on every run; only
// Diffuse passes another.
void run(FilterContext& ctx, Step step, const SplitMix64& random = SplitMix64(0)) {
    runFilter(ctx, step, random);
}

} // namespace

void Invert(FilterContext& ctx) {
    run(ctx, {OperationKind::Invert});
}
void Contrast(FilterContext& ctx) {
    run(ctx, {OperationKind::Contrast});
}
void RgbRotation(FilterContext& ctx) {
    run(ctx, {OperationKind::RgbRotation});
}
// The index goes into the Step unchecked, so the caller keeps it in range.
void Binarize(FilterContext& ctx, std::int16_t index) {
    run(ctx, {OperationKind::Binarize, index});
}
void Grayscale(FilterContext& ctx) {
    run(ctx, {OperationKind::Grayscale});
}
void Sepia(FilterContext& ctx) {
    run(ctx, {OperationKind::Sepia});
}
void Sharpen(FilterContext& ctx) {
    run(ctx, {OperationKind::Sharpen});
}
void Soften(FilterContext& ctx) {
    run(ctx, {OperationKind::Soften});
}
void Emboss(FilterContext& ctx, std::int16_t index) {
    run(ctx, {OperationKind::Emboss, index});
}

void Diffuse(FilterContext& ctx) {
    // Reseeded before the hourglass, so two runs on the same picture differ.
    const SplitMix64 random = SplitMix64::fromClock();
    run(ctx, {OperationKind::Diffuse}, random);
}

void Outline(FilterContext& ctx) {
    run(ctx, {OperationKind::Outline});
}

} // namespace kx
