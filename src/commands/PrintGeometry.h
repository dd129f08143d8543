#pragma once

namespace kx {

// Where the picture goes on the page, in printer pixels from the printable area's top-left.
struct PrintPlacement {
    float x = 0;
    float y = 0;
    float width = 0;
    float height = 0;
};

// Fits a picW x picH picture to one page: the paper's proportions (its size in twips) choose
// whether it fills the printable width or height, the printable area (scaleWidth x scaleHeight
// printer pixels) gives the size, and the other direction is centred. Single precision, every
// step in a fixed order, so the same inputs always land on the same pixels. Throws a Failure
// when paperHeight or picH is 0.
PrintPlacement printPlacement(int paperWidth, int paperHeight, double picW, double picH,
                              float scaleWidth, float scaleHeight);

} // namespace kx
