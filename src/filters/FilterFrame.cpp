#include "filters/FilterFrame.h"

namespace kx {

void runFilter(FilterContext& ctx, const std::function<void(const PixelView&)>& kernel) {
    ctx.feedback.setMousePointer(MousePointer::Hourglass);
    kernel(ctx.doc.view());
    ctx.history.CommitEdit();
}

} // namespace kx
