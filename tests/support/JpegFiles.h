#pragma once

// JPEG files written by libjpeg for the tests and benchmarks (every layout the decoder takes,
// baseline, progressive, or a progression that stops early), and libjpeg's own decode of them.
#include <cstdlib>
#include <iterator>
#include <vector>

#include <jpeglib.h>

#include <QByteArray>
#include <QImage>

namespace kxtest {

enum class Layout { Grey, Ycc420, Ycc422, Ycc444, Cmyk };
// Partial: a progression that stops before every coefficient is whole (a legal file), which
// libjpeg decodes with smoothing over the neighbouring block rows.
enum class Progression { None, Full, Partial };

// `picture` (RGB888) as libjpeg writes it; CMYK takes its channels and their mean as K.
inline QByteArray writeJpeg(const QImage& picture, Layout layout, Progression progression,
                            int quality) {
    jpeg_compress_struct info{};
    jpeg_error_mgr errors{};
    info.err = jpeg_std_error(&errors);
    jpeg_create_compress(&info);
    unsigned char* out = nullptr;
    unsigned long size = 0;
    jpeg_mem_dest(&info, &out, &size);
    info.image_width = JDIMENSION(picture.width());
    info.image_height = JDIMENSION(picture.height());
    const int components = layout == Layout::Grey ? 1 : layout == Layout::Cmyk ? 4 : 3;
    info.input_components = components;
    info.in_color_space = layout == Layout::Grey   ? JCS_GRAYSCALE
                          : layout == Layout::Cmyk ? JCS_CMYK
                                                   : JCS_RGB;
    jpeg_set_defaults(&info);
    jpeg_set_quality(&info, quality, TRUE);
    if (components == 3) {
        info.comp_info[0].h_samp_factor = layout == Layout::Ycc444 ? 1 : 2;
        info.comp_info[0].v_samp_factor = layout == Layout::Ycc420 ? 2 : 1;
    }
    // The DC of all components, then the first AC coefficients of each at half their precision.
    static const jpeg_scan_info partial[] = {{3, {0, 1, 2, 0}, 0, 0, 0, 0},
                                             {1, {0, 0, 0, 0}, 1, 5, 0, 1},
                                             {1, {1, 0, 0, 0}, 1, 9, 0, 1},
                                             {1, {2, 0, 0, 0}, 1, 9, 0, 1}};
    if (progression == Progression::Full)
        jpeg_simple_progression(&info);
    std::vector<jpeg_scan_info> partialScans;
    if (progression == Progression::Partial) {
        partialScans.assign(std::begin(partial), std::end(partial));
        partialScans.resize(components == 1 ? 2 : 4);
        partialScans[0].comps_in_scan = components;
        info.scan_info = partialScans.data();
        info.num_scans = int(partialScans.size());
    }
    jpeg_start_compress(&info, TRUE);
    std::vector<JSAMPLE> row(std::size_t(picture.width()) * components);
    for (int y = 0; y < picture.height(); ++y) {
        const uchar* in = picture.constScanLine(y);
        for (int x = 0; x < picture.width(); ++x) {
            const uchar* p = in + 3 * x;
            JSAMPLE* o = row.data() + std::size_t(x) * components;
            if (components == 1)
                o[0] = JSAMPLE((p[0] + p[1] + p[2]) / 3);
            else
                o[0] = p[0], o[1] = p[1], o[2] = p[2];
            if (components == 4)
                o[3] = JSAMPLE((p[0] + p[1] + p[2]) / 3);
        }
        JSAMPROW line = row.data();
        jpeg_write_scanlines(&info, &line, 1);
    }
    jpeg_finish_compress(&info);
    jpeg_destroy_compress(&info);
    const QByteArray bytes(reinterpret_cast<const char*>(out), qsizetype(size));
    std::free(out);
    return bytes;
}

// libjpeg's own decode, with its own coefficient arrays, in the decoder's layout.
inline QImage libjpegDecode(const QByteArray& data) {
    jpeg_decompress_struct info{};
    jpeg_error_mgr errors{};
    info.err = jpeg_std_error(&errors);
    jpeg_create_decompress(&info);
    jpeg_mem_src(&info, reinterpret_cast<const unsigned char*>(data.constData()),
                 static_cast<unsigned long>(data.size()));
    jpeg_read_header(&info, TRUE);
    info.out_color_space = JCS_EXT_BGR;
    jpeg_start_decompress(&info);
    QImage image(int(info.output_width), int(info.output_height), QImage::Format_BGR888);
    while (info.output_scanline < info.output_height) {
        JSAMPROW line = image.scanLine(int(info.output_scanline));
        jpeg_read_scanlines(&info, &line, 1);
    }
    jpeg_finish_decompress(&info);
    jpeg_destroy_decompress(&info);
    return image;
}

} // namespace kxtest
