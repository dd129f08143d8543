#pragma once

// How far a drawing is from a reference drawing of the same file by another renderer, whatever
// the margins and scale each chose: both are trimmed of their white margin and compared at the
// reference's size.
#include <algorithm>
#include <cstdlib>

#include <QImage>
#include <QPainter>

namespace corpustest {

// Over white, as the surface shows a picture.
inline QImage flattened(const QImage& image) {
    QImage flat(image.size(), QImage::Format_RGB32);
    flat.fill(Qt::white);
    QPainter painter(&flat);
    painter.drawImage(0, 0, image);
    painter.end();
    return flat;
}

inline bool nearWhite(QRgb p) {
    return qRed(p) >= 250 && qGreen(p) >= 250 && qBlue(p) >= 250;
}

// The smallest rectangle holding every pixel that is not near white; empty for a blank picture.
inline QRect inkBounds(const QImage& flat) {
    int left = flat.width(), right = -1, top = flat.height(), bottom = -1;
    for (int y = 0; y < flat.height(); ++y) {
        const auto* row = reinterpret_cast<const QRgb*>(flat.constScanLine(y));
        for (int x = 0; x < flat.width(); ++x)
            if (!nearWhite(row[x])) {
                left = std::min(left, x);
                right = std::max(right, x);
                top = std::min(top, y);
                bottom = std::max(bottom, y);
            }
    }
    if (right < 0)
        return {};
    return QRect(QPoint(left, top), QPoint(right, bottom));
}

// The share of the reference's pixels whose channels differ by more than a quarter of the range
// from the trimmed drawing scaled to the reference's size; 1 for a blank drawing.
inline double farShare(const QImage& drawing, const QImage& reference) {
    const QImage flat = flattened(drawing);
    const QRect ink = inkBounds(flat);
    if (ink.isEmpty())
        return 1;
    const QImage ours =
        flat.copy(ink).scaled(reference.size(), Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    const QImage theirs = reference.convertToFormat(QImage::Format_RGB32);
    qint64 far = 0;
    for (int y = 0; y < theirs.height(); ++y) {
        const auto* a = reinterpret_cast<const QRgb*>(ours.constScanLine(y));
        const auto* b = reinterpret_cast<const QRgb*>(theirs.constScanLine(y));
        for (int x = 0; x < theirs.width(); ++x) {
            const int d =
                std::max({std::abs(qRed(a[x]) - qRed(b[x])), std::abs(qGreen(a[x]) - qGreen(b[x])),
                          std::abs(qBlue(a[x]) - qBlue(b[x]))});
            far += d > 64;
        }
    }
    return double(far) / (double(theirs.width()) * theirs.height());
}

} // namespace corpustest
