#include "commands/FilterFrame.h"

#include <algorithm>
#include <cstring>

#include "commands/Answering.h"
#include "commands/HistoryCommands.h"
#include "filters/ThreadPool.h"

namespace kx {
namespace {

constexpr std::int32_t kStripBytes = 256 * 1024;

} // namespace

void runFilter(Workspace& ws, const Step& step, const SplitMix64& random) {
    ws.ui.setMousePointer(MousePointer::Hourglass);
    const bool onSurface = step.operation->kind == KernelKind::Surface;
    StepOutcome outcome;
    runAnswering([&] {
        // The pixels made this edit's own (the write of the edit before may still be reading
        // them): when an earlier snapshot could not be written, that edit is undone and this
        // command ends with the reason. The surface's kernel writes every byte from the step's
        // picture, so nothing is copied for it and the step stays in memory for Undo.
        outcome = ws.history.beginEdit(onSurface);
        if (outcome)
            return;
        try {
            if (onSurface)
                invertInto(ws.history.stepPicture(), ws.doc.view());
            else
                step.operation->kernel(ws.doc.view(), step.index, random);
            // The surface's kernel leaves the fill bytes 0 already.
            outcome = ws.history.CommitEdit(onSurface);
        } catch (const std::bad_alloc&) {
            outcome = ws.history.abandonEdit({Refusal::Reason::OutOfMemory, {}});
        }
    });
    endStep(ws, outcome);
}

void RunOperation(Workspace& ws, const Step& step) {
    runFilter(ws, step, step.operation->random ? SplitMix64::fromClock() : SplitMix64(0));
}

void invertInto(const std::uint8_t* from, const PixelView& v) {
    const std::int32_t rows = std::max<std::int32_t>(1, kStripBytes / std::max(v.rowStride, 1));
    const std::size_t used = std::size_t(v.imageWidth) * 3;
    ThreadPool::shared().forEachIndex(
        std::size_t((v.imageHeight + rows - 1) / rows), [&](std::size_t band) {
            const auto first = std::int32_t(band) * rows;
            for (std::int32_t r = first; r < std::min(v.imageHeight, first + rows); ++r) {
                std::uint8_t* out = v.row(r);
                invertBytes(from + std::int64_t(r) * v.rowStride, out, used);
                std::memset(out + used, 0, std::size_t(v.rowStride) - used);
            }
        });
}

} // namespace kx
