/*
 * Compares two width-to-height ratios to pick the direction to fill, then scales and centres with
 * the printable area's numbers.
 */
#include "commands/PrintGeometry.h"

#include "files/Failure.h"

namespace kx {

PrintPlacement printPlacement(int paperWidth, int paperHeight, double picW, double picH,
                              float scaleWidth, float scaleHeight) {
    if (paperHeight == 0)
        throw Failure(QStringLiteral("用紙の高さが 0 です"));
    if (picH == 0)
        throw Failure(QStringLiteral("画像の高さが 0 です"));
    const double sw = scaleWidth;
    const double sh = scaleHeight;
    const float paper = float(double(paperWidth) / double(paperHeight));
    const float picture = float(picW / picH);
    PrintPlacement p;
    // A 400 x 200 picture (ratio 2) on upright paper, with a 4800 x 6400 area, becomes 4800 x 2400
    // at y = 2000. Equal ratios take the other branch and fill the height.
    if (picture > paper) {
        p.height = float(sw * picH / picW);
        p.y = float((sh - sw * picH / picW) / 2.0);
        p.x = 0;
        p.width = scaleWidth;
    } else {
        p.width = float(sh * picW / picH);
        p.x = float((sw - sh * picW / picH) / 2.0);
        p.y = 0;
        p.height = scaleHeight;
    }
    return p;
}

} // namespace kx
