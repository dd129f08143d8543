/*
 * Gives a painter a target whose engine accepts each drawing call and discards it, so drawing code
 * can run in full without producing pixels. The device owns one engine for its whole life and
 * hands out that same one whenever asked. The size given at construction and one fixed resolution
 * answer the painter's questions about the device.
 */
#include "formats/metafile/CountingDevice.h"

#include <QPaintEngine>

namespace kx::metafile {
namespace {

// Takes every feature, so that QPainter hands each call over as it is instead of breaking it
// into work of its own, and draws none of them.
class DiscardingEngine : public QPaintEngine {
public:
    DiscardingEngine() : QPaintEngine(QPaintEngine::AllFeatures) {}

    // QPainter gives up on a device whose engine fails to begin, so this has to report success.
    bool begin(QPaintDevice*) override { return true; }
    bool end() override { return true; }
    void updateState(const QPaintEngineState&) override {}
    Type type() const override { return QPaintEngine::User; }

    void drawRects(const QRect*, int) override {}
    void drawRects(const QRectF*, int) override {}
    void drawLines(const QLine*, int) override {}
    void drawLines(const QLineF*, int) override {}
    void drawEllipse(const QRectF&) override {}
    void drawEllipse(const QRect&) override {}
    void drawPath(const QPainterPath&) override {}
    void drawPoints(const QPointF*, int) override {}
    void drawPoints(const QPoint*, int) override {}
    void drawPolygon(const QPointF*, int, PolygonDrawMode) override {}
    void drawPolygon(const QPoint*, int, PolygonDrawMode) override {}
    void drawPixmap(const QRectF&, const QPixmap&, const QRectF&) override {}
    void drawTextItem(const QPointF&, const QTextItem&) override {}
    void drawTiledPixmap(const QRectF&, const QPixmap&, const QPointF&) override {}
    void drawImage(const QRectF&, const QImage&, const QRectF&, Qt::ImageConversionFlags) override {
    }
};

// The resolution the painting pass's image has (72 dots per inch), so that fonts measure alike.
constexpr int kDotsPerInch = 72;

} // namespace

CountingDevice::CountingDevice(QSize size)
    : size_(size), engine_(std::make_unique<DiscardingEngine>()) {}

// Defined here, where the full QPaintEngine type that deleting the engine needs is included.
CountingDevice::~CountingDevice() = default;

QPaintEngine* CountingDevice::paintEngine() const {
    return engine_.get();
}

int CountingDevice::metric(PaintDeviceMetric metric) const {
    switch (metric) {
    case PdmWidth:
        return size_.width();
    case PdmHeight:
        return size_.height();
    case PdmWidthMM:
        // The fraction is cut: 100 pixels are 100 × 25.4 / 72 = 35.27, reported as 35 mm.
        return int(size_.width() * 25.4 / kDotsPerInch);
    case PdmHeightMM:
        return int(size_.height() * 25.4 / kDotsPerInch);
    case PdmDpiX:
    case PdmDpiY:
    case PdmPhysicalDpiX:
    case PdmPhysicalDpiY:
        return kDotsPerInch;
    case PdmDepth:
        return 32;
    case PdmNumColors:
        // 32 bits would make 2^32 colours, more than an int holds, so the largest int is reported.
        return 0x7fffffff;
    case PdmDevicePixelRatio:
        return 1;
    case PdmDevicePixelRatioScaled:
        // Qt divides this metric by the same scale, so the scale itself means a ratio of exactly
        // 1.
        return int(QPaintDevice::devicePixelRatioFScale());
    default:
        return QPaintDevice::metric(metric);
    }
}

} // namespace kx::metafile
