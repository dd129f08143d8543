#include "commands/FilterFrame.h"

#include <algorithm>

#include "commands/Answering.h"
#include "commands/HistoryCommands.h"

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
        // command ends with the reason. The surface shows the pixels themselves, so its kernel
        // reads them as every other does.
        outcome = ws.history.beginEdit();
        if (outcome)
            return;
        try {
            if (onSurface)
                runOnSurface(ws.surface, ws.doc.view(), ws.doc.infoHeader);
            else
                step.operation->kernel(ws.doc.view(), step.index, random);
            // A kernel done on the surface and read back leaves the surface holding the result.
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

// Done in strips of scan lines, each read back while it is still in the cache; the result is that
// of inverting the whole image first.
void runOnSurface(PictureSurface& surface, const PixelView& v, const BitmapInfoHeader& info) {
    const std::int32_t strip = std::max<std::int32_t>(1, kStripBytes / std::max(v.rowStride, 1));
    for (std::int32_t line = 0; line < v.imageHeight; line += strip) {
        const std::int32_t count = std::min(strip, v.imageHeight - line);
        // Scan line 0 is the bottom row, the image's last line.
        surface.invertRect(0, v.imageHeight - line - count, v.imageWidth, count);
        surface.getDIBits(line, count, v.row(line), info);
    }
}

} // namespace kx
