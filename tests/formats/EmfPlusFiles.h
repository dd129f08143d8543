// EMF files of EMF+ records written by the tests and benchmarks: the records in comments of
// their own, on a frame of 96 x 96 pixels (or as large as told) at 96 dpi.
#pragma once

#include <cstring>
#include <initializer_list>

#include <QByteArray>

#include "LittleEndian.h"

// The picture: a frame of 96 x 96 pixels on a 96 dpi reference device, so EMF+ pixels are
// picture pixels; the picture holds the frame's last pixel too.
constexpr int kSide = 96, kPictureSide = kSide + 1;

inline void putF(QByteArray& b, float v) {
    std::uint32_t bits;
    std::memcpy(&bits, &v, 4);
    put32(b, bits);
}

inline QByteArray floats(std::initializer_list<float> values) {
    QByteArray b;
    for (float v : values)
        putF(b, v);
    return b;
}

inline QByteArray words(std::initializer_list<std::int64_t> values) {
    QByteArray b;
    for (auto v : values)
        put32(b, v);
    return b;
}

inline QByteArray shorts(std::initializer_list<int> values) {
    QByteArray b;
    for (int v : values)
        put16(b, v);
    return b;
}

// An EMF file whose records are `plus` (EMF+ records, each in a comment of its own) with `gdi`
// (whole GDI records) after them.
class EmfPlusFile {
public:
    // A picture of `side` x `side` pixels, its EMF+ header stating `dpi`.
    explicit EmfPlusFile(int side = kSide, int dpi = 96) : side_(side) {
        add(0x4001, 0, words({0xDBC01002, 0, dpi, dpi}));
    }

    EmfPlusFile& add(int type, int flags, const QByteArray& data) {
        QByteArray record;
        put16(record, type);
        put16(record, flags);
        put32(record, 12 + data.size());
        put32(record, data.size());
        record += data;
        while (record.size() % 4)
            record.append('\0');
        QByteArray comment;
        put32(comment, 70);
        put32(comment, 16 + record.size());
        put32(comment, 4 + record.size());
        put32(comment, 0x2B464D45);
        records_ += comment + record;
        ++count_;
        return *this;
    }
    EmfPlusFile& addGdi(const QByteArray& record) {
        records_ += record;
        ++count_;
        return *this;
    }

    QByteArray bytes() const {
        QByteArray eof = words({14, 20, 0, 16, 20});
        QByteArray head;
        put32(head, 1);
        put32(head, 108);
        head += words({0, 0, side_ - 1, side_ - 1});                 // bounds, device pixels
        head += words({0, 0, side_ * 2540 / 96, side_ * 2540 / 96}); // frame, 0.01 mm
        put32(head, 0x464D4520);
        put32(head, 0x10000);
        put32(head, 108 + records_.size() + eof.size());
        put32(head, count_ + 2);
        put16(head, 1);
        put16(head, 0);
        head += words({0, 0, 0, 960, 480, 254, 127, 0, 0, 0, 254000, 127000});
        return head + records_ + eof;
    }

private:
    int side_;
    QByteArray records_;
    int count_ = 0;
};
