#pragma once

#include <memory>

#include <QByteArray>

namespace kx {

// A JPEG decoded a band of rows at a time, top row first, with the bytes decodeJpegInto gives
// the same rows (blue, green, red), so that a long picture never needs to be held whole. Only
// sequential grey or colour files that EXIF does not turn are read this way; open() gives null
// for the others, which the whole-picture decode serves. Throws Failure where decodeJpegInto
// refuses, the damaged scan data when the rows that hold it are read.
class JpegRows {
public:
    // `data` must outlive the reader. Null when the file is not one this reader takes.
    static std::unique_ptr<JpegRows> open(const QByteArray& data);
    ~JpegRows();
    JpegRows(const JpegRows&) = delete;
    JpegRows& operator=(const JpegRows&) = delete;

    int width() const;
    int height() const;
    // The next `count` rows, top-down, 3 * width() bytes each at rows[0] to rows[count - 1].
    void read(unsigned char* const* rows, int count);

    struct State; // libjpeg's, with its error manager

private:
    explicit JpegRows(std::unique_ptr<State> state);
    std::unique_ptr<State> s_;
};

} // namespace kx
