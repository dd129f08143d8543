#pragma once

#include <cstddef>
#include <memory>

struct jpeg_common_struct;

namespace kx {

// Holds the DCT coefficients that libjpeg keeps for a whole picture (a progressive or multi-scan
// JPEG refines every block in turn until its last scan) in a compact form instead of 128 bytes a
// block: each block row as a zero-run code, compressed once more where that pays, or as the full
// row where neither is smaller. A small window of full rows serves libjpeg's accesses and writes
// back what it changed. Lossless: the decode is the one libjpeg makes with its own arrays.
class JpegCoefficientStore {
public:
    JpegCoefficientStore();
    ~JpegCoefficientStore();
    JpegCoefficientStore(const JpegCoefficientStore&) = delete;
    JpegCoefficientStore& operator=(const JpegCoefficientStore&) = delete;

    // Takes over `info`'s coefficient arrays (and its client_data). Call right after
    // jpeg_create_decompress; the store must outlive jpeg_destroy.
    void attach(jpeg_common_struct* info);

    // For a decode that reads the arrays once, top to bottom, after its last write (libjpeg's
    // decompression outside buffered-image mode): the rows above a read are given back to the
    // system as it moves down, so that the picture's rows take the place of its coefficients.
    void releaseRowsAsRead();

    // The bytes the stored rows hold, and the most they held at once (windows and scratch space
    // aside).
    std::size_t bytes() const;
    std::size_t peakBytes() const;

    struct State;

private:
    std::unique_ptr<State> state_;
};

} // namespace kx
