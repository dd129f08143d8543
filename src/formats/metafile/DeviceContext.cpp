/*
 * Holds a metafile's drawing state and turns its mapping settings into a transform from logical
 * units to device pixels. Setters only change the current state; the page transform is worked out
 * from mode, extents and origins whenever it is asked for, so no cached copy can go stale. Changes
 * of mode or extent also pass through one correction that keeps MM_ISOTROPIC's two scales equal.
 * Saving pushes a copy of the whole state, and restoring brings one back and drops the levels
 * above it.
 */
#include "formats/metafile/DeviceContext.h"

#include <algorithm>
#include <cmath>

#include "files/Failure.h"

namespace kx::metafile {
namespace {

// Each level is a full copy of the state, so the cap bounds the memory that saves without restores
// can take.
constexpr std::size_t kMaxSavedStates = 4096;

} // namespace

void DeviceContext::setMapMode(int mode) {
    if (mode < MM_TEXT || mode > MM_ANISOTROPIC)
        return;
    // Choosing the current mode again must not overwrite extents the file has set since.
    const bool again = mode == state_.mapMode;
    state_.mapMode = mode;
    // Each fixed mode, and MM_ISOTROPIC as MM_LOMETRIC, sets the extents of its scale over the
    // whole device, y upwards; MM_ANISOTROPIC keeps the extents it finds, so a file that sets
    // only the window's extent is drawn at that scale.
    if (deviceSize_ && !again && mode != MM_ANISOTROPIC) {
        // Pixels over pixels per millimetre: 800 pixels at 4 per mm are 200 mm.
        const QSizeF mm(deviceSize_->width() / devicePerMm_.width(),
                        deviceSize_->height() / devicePerMm_.height());
        double unitsPerMm = 1;
        switch (mode) {
        case MM_HIMETRIC:
            unitsPerMm = 100;
            break;
        case MM_LOENGLISH:
            unitsPerMm = 100 / 25.4;
            break;
        case MM_HIENGLISH:
            unitsPerMm = 1000 / 25.4;
            break;
        case MM_TWIPS:
            unitsPerMm = 1440 / 25.4;
            break;
        default: // MM_LOMETRIC, MM_ISOTROPIC
            unitsPerMm = 10;
            break;
        }
        if (mode == MM_TEXT) {
            state_.windowExt = state_.viewportExt = QSizeF(1, 1);
        } else {
            // With 800 pixels, 200 mm and 10 units per mm the window is 2000 wide, so 800 / 2000 =
            // 0.4 pixels a unit. pageTransform reads the extents only under MM_ISOTROPIC and
            // MM_ANISOTROPIC; those a fixed mode stores take effect after a change to
            // MM_ANISOTROPIC.
            state_.windowExt = mm * unitsPerMm;
            state_.viewportExt = QSizeF(deviceSize_->width(), -deviceSize_->height());
        }
    }
    fixIsotropic();
}

void DeviceContext::setWindowExt(QSizeF s) {
    // Both pageTransform and fixIsotropic divide by the window's extent, so one with a zero side
    // is ignored whole.
    if (s.width() == 0 || s.height() == 0)
        return;
    state_.windowExt = s;
    windowSet_ = true;
    fixIsotropic();
}

void DeviceContext::setViewportExt(QSizeF s) {
    if (s.width() != 0 && s.height() != 0)
        state_.viewportExt = s;
    fixIsotropic();
}

void DeviceContext::fixIsotropic() {
    if (state_.mapMode != MM_ISOTROPIC)
        return;
    QSizeF& v = state_.viewportExt;
    // Absolute scales keep a flipped axis flipped, as the extent is then multiplied by a positive
    // ratio. A 200 x -100 viewport over a 100 x 100 window has scales 2 and 1, and becomes 100 x
    // -100.
    const double sx = std::abs(v.width() / state_.windowExt.width());
    const double sy = std::abs(v.height() / state_.windowExt.height());
    if (sx > sy)
        v.setWidth(v.width() * sy / sx);
    else if (sy > sx)
        v.setHeight(v.height() * sx / sy);
}

void DeviceContext::scaleWindowExt(double xNum, double xDen, double yNum, double yDen) {
    // A zero divisor leaves the extent alone; a zero numerator is turned away by the setter.
    if (xDen != 0 && yDen != 0)
        setWindowExt(QSizeF(state_.windowExt.width() * xNum / xDen,
                            state_.windowExt.height() * yNum / yDen));
}

void DeviceContext::scaleViewportExt(double xNum, double xDen, double yNum, double yDen) {
    if (xDen != 0 && yDen != 0)
        setViewportExt(QSizeF(state_.viewportExt.width() * xNum / xDen,
                              state_.viewportExt.height() * yNum / yDen));
}

void DeviceContext::modifyWorldTransform(const QTransform& t, int mode) {
    switch (mode) {
    case 1: // MWT_IDENTITY
        state_.world = QTransform();
        break;
    case 2: // MWT_LEFTMULTIPLY
        // QTransform applies the left factor first, so here t acts before the existing world
        // transform and in the next case after it.
        state_.world = t * state_.world;
        break;
    case 3: // MWT_RIGHTMULTIPLY
        state_.world = state_.world * t;
        break;
    case 4: // MWT_SET
        state_.world = t;
        break;
    default:
        break;
    }
}

QTransform DeviceContext::pageTransform() const {
    const DcState& s = state_;
    double sx = 1, sy = 1;
    const double mmX = devicePerMm_.width(), mmY = devicePerMm_.height();
    switch (s.mapMode) {
    case MM_LOMETRIC:
        // A unit is 0.1 mm and y grows upwards, hence the minus: at 4 pixels per mm the scales are
        // 0.4 and -0.4.
        sx = mmX * 0.1, sy = -mmY * 0.1;
        break;
    case MM_HIMETRIC:
        sx = mmX * 0.01, sy = -mmY * 0.01;
        break;
    case MM_LOENGLISH:
        sx = mmX * 0.254, sy = -mmY * 0.254;
        break;
    case MM_HIENGLISH:
        sx = mmX * 0.0254, sy = -mmY * 0.0254;
        break;
    case MM_TWIPS:
        sx = mmX * 25.4 / 1440, sy = -mmY * 25.4 / 1440;
        break;
    case MM_ISOTROPIC:
    case MM_ANISOTROPIC:
        sx = s.viewportExt.width() / s.windowExt.width();
        sy = s.viewportExt.height() / s.windowExt.height();
        if (s.mapMode == MM_ISOTROPIC) {
            // The smaller scale serves both axes and each keeps its sign: 2 and -1 become 1 and
            // -1.
            const double m = std::min(std::abs(sx), std::abs(sy));
            sx = std::copysign(m, sx);
            sy = std::copysign(m, sy);
        }
        break;
    default:
        break;
    }
    // Puts the window's origin on the viewport's: x becomes (x - windowOrg.x) × sx +
    // viewportOrg.x.
    return QTransform(sx, 0, 0, sy, s.viewportOrg.x() - s.windowOrg.x() * sx,
                      s.viewportOrg.y() - s.windowOrg.y() * sy);
}

void DeviceContext::save() {
    if (saved_.size() >= kMaxSavedStates)
        throw Failure(QStringLiteral("metafile: too many saved states"));
    saved_.push_back(state_);
}

bool DeviceContext::restore(int which) {
    std::size_t keep;
    if (which < 0) {
        // Widened before negating, since the negative of the smallest int does not fit in an int.
        const std::size_t back = std::size_t(-std::int64_t(which));
        if (back > saved_.size())
            return false;
        keep = saved_.size() - back;
    } else {
        if (which == 0 || std::size_t(which) > saved_.size())
            return false;
        // Levels count from 1. With three saved, level 3 and -1 both give index 2, the newest.
        keep = std::size_t(which) - 1;
    }
    state_ = saved_[keep];
    // The restored level goes too, so it cannot be restored twice.
    saved_.resize(keep);
    return true;
}

} // namespace kx::metafile
