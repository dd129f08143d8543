/*
 * Decodes a JPEG in bands through one libjpeg decompressor kept for the reader's lifetime. open()
 * has start() parse the header, decline unsuitable files and begin decompression; read() then
 * pulls rows until the last one ends the decode. Both helpers return false after a libjpeg error,
 * which their callers turn into a Failure.
 */
#include "formats/JpegRows.h"

#include "files/Failure.h"
#include "formats/JpegSupport.h"
#include "formats/PictureFormats.h"

namespace kx {

struct JpegRows::State {
    jpeg_decompress_struct info{};
    JpegErrors errors;
    // Set once jpeg_create_decompress has returned, so the destructor skips a struct libjpeg never
    // finished creating.
    bool created = false;
    ~State() {
        if (created)
            jpeg_destroy_decompress(&info);
    }
};

JpegRows::JpegRows(std::unique_ptr<State> state) : s_(std::move(state)) {}
JpegRows::~JpegRows() = default;

int JpegRows::width() const {
    return int(s_->info.output_width);
}

int JpegRows::height() const {
    return int(s_->info.output_height);
}

namespace {

// Everything between setjmp and a possible longjmp is plain C data: no destructor is skipped.
// False when libjpeg gave up; `taken` false when the file is not one to read by rows.
bool start(JpegRows::State& s, const QByteArray& data, bool& taken) {
    s.errors.install(s.info);
    s.errors.manager.emit_message = jpeg::onMessage;
    if (setjmp(s.errors.jump))
        return false;
    jpeg_create_decompress(&s.info);
    s.created = true;
    jpeg_mem_src(&s.info, reinterpret_cast<const unsigned char*>(data.constData()),
                 static_cast<unsigned long>(data.size()));
    jpeg_save_markers(&s.info, JPEG_APP0 + 1, 0xFFFF);
    jpeg_read_header(&s.info, TRUE);
    const bool cmyk = s.info.jpeg_color_space == JCS_CMYK || s.info.jpeg_color_space == JCS_YCCK;
    taken = !cmyk && !s.info.progressive_mode && jpeg::exifOrientation(s.info) == 1;
    if (!taken)
        return true;
    checkPictureSize(s.info.image_width, s.info.image_height);
    // jpeg_mem_src hands over the file as one buffer, so after the header bytes_in_buffer counts
    // all that remains.
    if (s.info.src->bytes_in_buffer < jpeg::fewestScanBytes(s.info))
        throw Failure(QStringLiteral("JPEG: the scan data ends before the picture does"));
    s.info.out_color_space = JCS_EXT_BGR;
    jpeg_start_decompress(&s.info);
    return true;
}

bool readRows(JpegRows::State& s, unsigned char* const* rows, int count) {
    // The jump point set in start() died when that function returned, so this call needs its own.
    if (setjmp(s.errors.jump))
        return false;
    for (int i = 0; i < count; ++i) {
        JSAMPROW line = rows[i];
        jpeg_read_scanlines(&s.info, &line, 1);
    }
    if (s.info.output_scanline == s.info.output_height)
        jpeg_finish_decompress(&s.info);
    return true;
}

} // namespace

std::unique_ptr<JpegRows> JpegRows::open(const QByteArray& data) {
    auto state = std::make_unique<State>();
    bool taken = false;
    if (!start(*state, data, taken))
        jpeg::throwFailure(state->errors);
    if (!taken)
        return nullptr;
    return std::unique_ptr<JpegRows>(new JpegRows(std::move(state)));
}

void JpegRows::read(unsigned char* const* rows, int count) {
    // With no rows to read, readRows would still find output_scanline at output_height and finish
    // a second time, which libjpeg reports as an error.
    if (count <= 0)
        return; // the last rows may all have been read already
    if (!readRows(*s_, rows, count))
        jpeg::throwFailure(s_->errors);
}

} // namespace kx
