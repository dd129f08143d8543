#pragma once

#include <QPaintDevice>
#include <QSize>

#include <memory>

namespace kx::metafile {

// A paint device of the picture's size and resolution that keeps nothing it is given. Playing
// the records onto it runs every charge to the drawing-work budget exactly as the painting pass
// will, so a file beyond the budget is refused before a single pixel is drawn.
class CountingDevice : public QPaintDevice {
public:
    explicit CountingDevice(QSize size);
    ~CountingDevice() override;

    QPaintEngine* paintEngine() const override;

protected:
    int metric(PaintDeviceMetric metric) const override;

private:
    QSize size_;
    std::unique_ptr<QPaintEngine> engine_;
};

} // namespace kx::metafile
