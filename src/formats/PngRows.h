#pragma once

#include <cstdint>
#include <memory>

#include <QIODevice>
#include <QRgb>

namespace kx {

// A PNG read by libpng a row at a time, top row first: palettes, grey, 16-bit channels (rounded
// to 8) and transparency keys expanded to blue, green, red, with alpha where the file has any.
// Opening reads the header and refuses (Failure "PNG: ...") what decodePng refuses before it
// takes the picture's memory: a picture beyond the surface's limit (PictureTooLarge), image data
// too short for the header's sides; an error in the image data refuses it when its rows are read.
// libpng's messages never reach the terminal. The device must outlive the reader.
class PngRows {
public:
    explicit PngRows(QIODevice& device);
    ~PngRows();
    PngRows(const PngRows&) = delete;
    PngRows& operator=(const PngRows&) = delete;

    int width() const;
    int height() const;
    // Whether the rows carry a fourth byte, alpha (the file's, or of its transparency key).
    bool alpha() const;
    // An interlaced picture arrives in passes over the whole of it: readImage() alone takes it.
    bool interlaced() const;

    // The next row, 3 or 4 (alpha()) bytes a pixel; not for an interlaced picture.
    void readRow(std::uint8_t* row);
    // The next `count` rows, 3 * width() bytes each, those with alpha composited over
    // `background` as decodePng composites them; not for an interlaced picture.
    void readOver(std::uint8_t* const* rows, int count, QRgb background);
    // Every row of the picture, each 3 or 4 (alpha()) bytes a pixel.
    void readImage(std::uint8_t* const* rows);

    struct State; // libpng's, with the message its error handler keeps

private:
    std::unique_ptr<State> s_;
};

// A row of blue, green, red and alpha composited over `background` into blue, green, red.
void compositeRowOver(const std::uint8_t* bgra, std::uint8_t* bgr, int width, QRgb background);

} // namespace kx
