#pragma once

#include <algorithm>
#include <cstdint>

#include <QByteArray>
#include <QColor>
#include <QImage>
#include <QRandomGenerator>
#include <QString>

namespace kxtest {

// A picture whose every pixel differs from its neighbours, so a shifted row or a swapped channel
// shows up in any comparison.
inline QImage patternImage(int width, int height, int seed = 0) {
    QImage image(width, height, QImage::Format_RGB32);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            image.setPixel(x, y,
                           qRgb((x * 37 + y * 11 + seed) & 0xFF, (x * 5 + y * 71 + 3 * seed) & 0xFF,
                                (x * 13 + y * 29 + 7 * seed + 1) & 0xFF));
    return image;
}

// "pixel (x, y): #aarrggbb vs #aarrggbb", for a comparison's failure message.
inline QString pixelDifference(int x, int y, QRgb p, QRgb q) {
    return QStringLiteral("pixel (%1, %2): #%3 vs #%4")
        .arg(x)
        .arg(y)
        .arg(p, 8, 16, QLatin1Char('0'))
        .arg(q, 8, 16, QLatin1Char('0'));
}

// Smooth shading, hard edges and `noise` of each channel: like a photo, its coefficients come in
// every size with many zeros.
inline QImage photoLike(int width, int height, int noise = 6) {
    QImage image(width, height, QImage::Format_RGB888);
    QRandomGenerator random(7);
    for (int y = 0; y < height; ++y) {
        uchar* line = image.scanLine(y);
        for (int x = 0; x < width; ++x) {
            const int n = noise > 0 ? int(random.bounded(2 * noise + 1)) - noise : 0;
            const int edge = ((x / 23 + y / 17) % 2) * 70;
            line[3 * x] = uchar(std::clamp(40 + x * 180 / width + n, 0, 255));
            line[3 * x + 1] = uchar(std::clamp(60 + edge + y * 100 / height + n, 0, 255));
            line[3 * x + 2] = uchar(std::clamp(200 - edge - n, 0, 255));
        }
    }
    return image;
}

// Every channel of every pixel random: nothing for a coder to save. The width times 3 must be
// a multiple of 4.
inline QImage noisePicture(int width, int height) {
    QImage image(width, height, QImage::Format_RGB888);
    QRandomGenerator random(11);
    for (int y = 0; y < height; ++y)
        random.fillRange(reinterpret_cast<quint32*>(image.scanLine(y)), width * 3 / 4);
    return image;
}

// Describes the first pixel where two pictures differ, or an empty string when they agree.
inline QString firstDifference(const QImage& a, const QImage& b) {
    if (a.size() != b.size())
        return QStringLiteral("size %1x%2 vs %3x%4")
            .arg(a.width())
            .arg(a.height())
            .arg(b.width())
            .arg(b.height());
    for (int y = 0; y < a.height(); ++y)
        for (int x = 0; x < a.width(); ++x)
            if (a.pixel(x, y) != b.pixel(x, y))
                return pixelDifference(x, y, a.pixel(x, y), b.pixel(x, y));
    return QString();
}

// The start of a PNG: its signature, the IHDR chunk and the first few bytes of image data.
inline QByteArray pngHeader(quint32 width, quint32 height) {
    auto be32 = [](QByteArray& out, quint32 v) {
        for (int shift = 24; shift >= 0; shift -= 8)
            out.append(char((v >> shift) & 0xFF));
    };
    auto chunk = [&](QByteArray& out, const QByteArray& typeAndData) {
        quint32 crc = 0xFFFFFFFF;
        for (char c : typeAndData) {
            crc ^= quint8(c);
            for (int k = 0; k < 8; ++k)
                crc = (crc >> 1) ^ (0xEDB88320 & (0 - (crc & 1)));
        }
        be32(out, quint32(typeAndData.size() - 4));
        out += typeAndData;
        be32(out, ~crc);
    };
    QByteArray ihdr("IHDR");
    be32(ihdr, width);
    be32(ihdr, height);
    ihdr.append("\x08\x02\x00\x00\x00", 5); // 8-bit RGB, no interlace
    QByteArray png("\x89PNG\r\n\x1a\n", 8);
    chunk(png, ihdr);
    chunk(png, QByteArray("IDAT\x78\x9c\x00\x00", 8));
    return png;
}

} // namespace kxtest
