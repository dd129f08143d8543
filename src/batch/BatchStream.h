#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include <QString>

#include "batch/BatchJob.h"
#include "batch/OutputWriter.h"

namespace kx::batch {

class InputFile;

// An input that goes through the chain a band of rows at a time, the bands decoded, processed and
// encoded one after another, so that the picture is never held whole: the bytes the whole-picture
// road (loadInto, runSteps, encodeOutput) gives.
class StreamedPicture {
public:
    // The input at `path`, to be encoded as `encoding` after `steps`, `bandRows` rows at a time
    // (0: the usual band). Taken: a JPEG that JpegRows reads or a PNG that is not interlaced,
    // through any chain without binarize or diffuse, written as anything but BMP (whose rows run
    // bottom-up); null, with nothing read but the headers and nothing reserved, for any other.
    // `reserve` is told the memory the road takes. Throws Failure where the headers are refused.
    static std::unique_ptr<StreamedPicture>
    open(const QString& path, const std::vector<Step>& steps, const RandomForStep& randomFor,
         const Encoding& encoding, const std::function<void(std::int64_t bytes)>& reserve = {},
         std::int32_t bandRows = 0);
    // The same for the input `file`, which the picture takes when it takes the work and leaves
    // as it was (to be read whole) when not.
    static std::unique_ptr<StreamedPicture>
    open(std::unique_ptr<InputFile>& file, const std::vector<Step>& steps,
         const RandomForStep& randomFor, const Encoding& encoding,
         const std::function<void(std::int64_t bytes)>& reserve = {}, std::int32_t bandRows = 0);
    ~StreamedPicture();
    StreamedPicture(const StreamedPicture&) = delete;
    StreamedPicture& operator=(const StreamedPicture&) = delete;

    // Decodes, processes and encodes, once, the bytes given to `out` as the writer makes them;
    // `between` runs before each step of each band (before each band when there is none).
    // Throws Failure.
    void encode(const EncodedSink& out, const std::function<void()>& between = {});

    struct Input; // the file and the reader of its rows

private:
    StreamedPicture(std::unique_ptr<Input> input, const std::vector<Step>& steps,
                    const RandomForStep& randomFor, const Encoding& encoding, std::int32_t halo,
                    std::int32_t bandRows, std::int32_t windowRows);
    std::unique_ptr<Input> input_;
    const std::vector<Step> steps_;
    const RandomForStep randomFor_;
    const Encoding encoding_;
    // The rows a band gives, the rows a window holds (the band and the chain's reach on each
    // side), the rows carried from one window to the next.
    const std::int32_t halo_, bandRows_, windowRows_, carryRows_;
};

} // namespace kx::batch
