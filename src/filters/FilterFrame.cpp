#include "filters/FilterFrame.h"

#include <algorithm>

namespace kx {
namespace {

constexpr std::int32_t kStripBytes = 256 * 1024;

} // namespace

void runFilter(FilterContext& ctx, const std::function<void(const PixelView&)>& kernel) {
    ctx.feedback.setMousePointer(MousePointer::Hourglass);
    kernel(ctx.doc.view());
    ctx.history.CommitEdit();
}

// Done in strips of scan lines, each read back while it is still in the cache; the result is that
// of inverting the whole image first.
void invertOnSurface(PictureSurface& surface, const PixelView& v, const BitmapInfoHeader& info) {
    const std::int32_t strip = std::max<std::int32_t>(1, kStripBytes / std::max(v.rowStride, 1));
    for (std::int32_t line = 0; line < v.imageHeight; line += strip) {
        const std::int32_t count = std::min(strip, v.imageHeight - line);
        // Scan line 0 is the bottom row, the image's last line.
        surface.invertRect(0, v.imageHeight - line - count, v.imageWidth, count);
        surface.getDIBits(line, count, v.row(line), info);
    }
}

} // namespace kx
