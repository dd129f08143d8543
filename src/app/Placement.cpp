#include "app/Placement.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>

#include <QSettings>

#include "app/LayoutWidgets.h"
#include "files/Failure.h"

namespace kx {
namespace {

const QString kSection = QStringLiteral("Settings");
const QString kLeft = QStringLiteral("MainLeft");
const QString kTop = QStringLiteral("MainTop");
const QString kWidth = QStringLiteral("MainWidth");
const QString kHeight = QStringLiteral("MainHeight");

// The largest size Qt gives a widget; anything beyond cannot be applied to the window.
constexpr float kLargestPixels = 16777215.0f;

// A stored value as pixels, when it is one that can be applied.
std::optional<int> storedPixels(QSettings& settings, const QString& key, bool mustBePositive) {
    if (!settings.contains(key))
        return std::nullopt;
    const std::optional<float> twips = parseTwips(settings.value(key).toString());
    // The finite test comes first because a NaN would pass the size comparison, and the bound
    // keeps the conversion to int in range.
    if (!twips || !std::isfinite(*twips) || std::fabs(*twips / kTwipsPerPixel) > kLargestPixels)
        return std::nullopt;
    const int pixels = toPixels(Twips(std::llround(*twips)));
    // Tested after the conversion, so a tiny positive size that becomes 0 pixels is refused too.
    // Positions may be negative, as on a monitor left of the primary one.
    if (mustBePositive && pixels <= 0)
        return std::nullopt;
    return pixels;
}

// A frame larger than the area on a side takes the area's extent there, from its start.
QRect shrunkTo(const QRect& frame, const QRect& area) {
    QRect fitted = frame;
    if (frame.width() > area.width())
        fitted.setRect(area.left(), fitted.top(), area.width(), fitted.height());
    if (frame.height() > area.height())
        fitted.setRect(fitted.left(), area.top(), fitted.width(), area.height());
    return fitted;
}

} // namespace

QRect reachableFrame(const QRect& frame, const QList<ScreenArea>& screens) {
    const int strip = std::min(kGripPixels, frame.width());
    std::optional<QRect> best;
    const ScreenArea* bestScreen = nullptr;
    qint64 bestDistance = 0;
    for (const ScreenArea& screen : screens) {
        const QRect& whole = screen.whole;
        // The top edge on this screen, with `strip` pixels of it across the screen's width.
        const int top = std::clamp(frame.top(), whole.top(), whole.bottom());
        // std::max last: a screen narrower than the strip keeps the frame's left edge on it.
        const int left = std::max(whole.left() - frame.width() + strip,
                                  std::min(frame.left(), whole.right() + 1 - strip));
        const qint64 distance = qint64(std::abs(top - frame.top())) + std::abs(left - frame.left());
        if (!best || distance < bestDistance) {
            best = frame.translated(left - frame.left(), top - frame.top());
            bestScreen = &screen;
            bestDistance = distance;
        }
        if (distance == 0)
            break;
    }
    return best ? shrunkTo(*best, bestScreen->available) : frame;
}

// Seven significant digits, independent of the locale: 14400 gives "14400", 12345678 gives
// "1.234568E+07".
QString twipsText(float value) {
    std::array<char, 32> buffer{};
    const auto result = std::to_chars(buffer.data(), buffer.data() + buffer.size(), value,
                                      std::chars_format::general, 7);
    QString text = QString::fromLatin1(buffer.data(), int(result.ptr - buffer.data()));
    return text.replace(QLatin1Char('e'), QLatin1Char('E'));
}

std::optional<float> parseTwips(const QString& text) {
    bool ok = false;
    const float value = text.trimmed().toFloat(&ok);
    if (!ok)
        return std::nullopt;
    return value;
}

QRect restoredFrame(QSettings& settings, const QList<ScreenArea>& screens,
                    const ScreenArea& primaryScreen) {
    const QRect firstRun(0, 0, primaryScreen.whole.width(), primaryScreen.whole.height());
    settings.beginGroup(kSection);
    const QRect frame(storedPixels(settings, kLeft, false).value_or(firstRun.x()),
                      storedPixels(settings, kTop, false).value_or(firstRun.y()),
                      storedPixels(settings, kWidth, true).value_or(firstRun.width()),
                      storedPixels(settings, kHeight, true).value_or(firstRun.height()));
    settings.endGroup();
    if (std::none_of(screens.begin(), screens.end(),
                     [&](const ScreenArea& screen) { return screen.whole.intersects(frame); }))
        // A monitor unplugged since: never where nobody can see the window.
        return shrunkTo(firstRun, primaryScreen.available);
    return reachableFrame(frame, screens);
}

void storeFrame(QSettings& settings, const QRect& frame) {
    settings.beginGroup(kSection);
    settings.setValue(kLeft, twipsText(float(toTwips(frame.x()))));
    settings.setValue(kTop, twipsText(float(toTwips(frame.y()))));
    settings.setValue(kWidth, twipsText(float(toTwips(frame.width()))));
    settings.setValue(kHeight, twipsText(float(toTwips(frame.height()))));
    settings.endGroup();
    // setValue may only cache the change; sync writes it out, so that status can report a failed
    // write.
    settings.sync();
    if (settings.status() != QSettings::NoError)
        throw Failure(QStringLiteral("%1: 設定を保存できません").arg(settings.fileName()));
}

} // namespace kx
