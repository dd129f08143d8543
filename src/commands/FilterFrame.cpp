#include "commands/FilterFrame.h"

#include <algorithm>
#include <cstring>

#include "commands/Answering.h"
#include "commands/HistoryCommands.h"
#include "filters/KernelPath.h"
#include "filters/PixelsAvx2.h"

namespace kx {
namespace {

constexpr std::int32_t kStripBytes = 256 * 1024;

// The read-back of scan lines [line, line + count) where the surface holds exactly the picture of
// `v`: the same bytes as getDIBits, the pixels' lines written past the cache. The inverted strip
// was just in the cache; the pixels will not be read before the commit pushes them back.
bool streamReadBack(const PictureSurface& surface, const PixelView& v, std::int32_t line,
                    std::int32_t count) {
    const QImage& image = surface.image();
    if (image.format() != QImage::Format_BGR888 || image.width() != v.imageWidth ||
        image.height() != v.imageHeight)
        return false;
    const std::int64_t used = 3 * std::int64_t(v.imageWidth);
    for (std::int32_t r = line; r < line + count; ++r) {
        std::uint8_t* out = v.row(r);
        avx2::streamCopy(out, image.constScanLine(v.imageHeight - 1 - r), used);
        std::memset(out + used, 0, std::size_t(v.rowStride - used));
    }
    return true;
}

} // namespace

void runFilter(Workspace& ws, const Step& step, const SplitMix64& random) {
    ws.ui.setMousePointer(MousePointer::Hourglass);
    const bool onSurface = step.operation->kind == KernelKind::Surface;
    StepOutcome outcome;
    runAnswering([&] {
        // The pixels made this edit's own (the write of the edit before may still be reading
        // them): when an earlier snapshot could not be written, that edit is undone and this
        // command ends with the reason. The surface's kernel reads every byte back, so nothing is
        // copied for it.
        outcome = ws.history.beginEdit(onSurface);
        if (outcome)
            return;
        try {
            // A surface image shared with the clipboard is copied before any pixel changes.
            ws.surface.makeWritable();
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
    const bool wide = useAvx2();
    for (std::int32_t line = 0; line < v.imageHeight; line += strip) {
        const std::int32_t count = std::min(strip, v.imageHeight - line);
        // Scan line 0 is the bottom row, the image's last line.
        surface.invertRect(0, v.imageHeight - line - count, v.imageWidth, count);
        if (!wide || !streamReadBack(surface, v, line, count))
            surface.getDIBits(line, count, v.row(line), info);
    }
}

} // namespace kx
