#pragma once

// Helpers the loader tests share: comparisons as the surface shows a picture, and byte writers.
#include <algorithm>
#include <cstdint>
#include <functional>

#include <QImage>
#include <QPainter>
#include <QTest>

#include "CorpusCompare.h"
#include "LittleEndian.h"
#include "Pictures.h"
#include "files/Failure.h"

using kx::Failure;
using kx::FailureCode;

namespace loadertest {

inline const QString kData = QStringLiteral(KX_TEST_DATA "/loader/");

// Transparent pixels take the colour of what lies under them, so pictures are compared as the
// surface shows them: over white.
inline QImage overWhite(const QImage& image) {
    return corpustest::flattened(image);
}

// The first pixel whose channels differ by more than `tolerance`, or an empty string.
inline QString differenceBeyond(const QImage& actual, const QImage& expected, int tolerance) {
    if (actual.size() != expected.size())
        return kxtest::firstDifference(actual, expected);
    const QImage a = overWhite(actual), e = overWhite(expected);
    for (int y = 0; y < a.height(); ++y)
        for (int x = 0; x < a.width(); ++x) {
            const QRgb p = a.pixel(x, y), q = e.pixel(x, y);
            const int d = std::max({std::abs(qRed(p) - qRed(q)), std::abs(qGreen(p) - qGreen(q)),
                                    std::abs(qBlue(p) - qBlue(q))});
            if (d > tolerance)
                return kxtest::pixelDifference(x, y, p, q);
        }
    return QString();
}

// A failure where a picture was expected fails the test with its message instead of ending it.
#define LOAD_OR_FAIL(image, expression)                                                            \
    QImage image;                                                                                  \
    try {                                                                                          \
        image = (expression);                                                                      \
    } catch (const Failure& failure) {                                                             \
        QFAIL(qPrintable("failed: " + failure.message()));                                         \
    }

inline FailureCode failureOf(const std::function<void()>& load) {
    try {
        load();
    } catch (const Failure& failure) {
        return failure.code();
    }
    return FailureCode(-1);
}

} // namespace loadertest

using namespace loadertest;
