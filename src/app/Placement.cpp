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
    if (!twips || !std::isfinite(*twips) || std::fabs(*twips / kTwipsPerPixel) > kLargestPixels)
        return std::nullopt;
    const int pixels = toPixels(Twips(std::llround(*twips)));
    if (mustBePositive && pixels <= 0)
        return std::nullopt;
    return pixels;
}

} // namespace

QRect reachableFrame(const QRect& frame, const QList<QRect>& screens) {
    const int strip = std::min(kGripPixels, frame.width());
    std::optional<QRect> best;
    qint64 bestDistance = 0;
    for (const QRect& screen : screens) {
        // The top edge on this screen, with `strip` pixels of it across the screen's width.
        const int top = std::clamp(frame.top(), screen.top(), screen.bottom());
        // std::max last: a screen narrower than the strip keeps the frame's left edge on it.
        const int left = std::max(screen.left() - frame.width() + strip,
                                  std::min(frame.left(), screen.right() + 1 - strip));
        const qint64 distance = qint64(std::abs(top - frame.top())) + std::abs(left - frame.left());
        if (distance == 0)
            return frame;
        if (!best || distance < bestDistance) {
            best = frame.translated(left - frame.left(), top - frame.top());
            bestDistance = distance;
        }
    }
    return best.value_or(frame);
}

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

QRect restoredFrame(QSettings& settings, const QList<QRect>& screens, const QRect& primaryScreen) {
    const QRect firstRun(0, 0, primaryScreen.width(), primaryScreen.height());
    settings.beginGroup(kSection);
    const QRect frame(storedPixels(settings, kLeft, false).value_or(firstRun.x()),
                      storedPixels(settings, kTop, false).value_or(firstRun.y()),
                      storedPixels(settings, kWidth, true).value_or(firstRun.width()),
                      storedPixels(settings, kHeight, true).value_or(firstRun.height()));
    settings.endGroup();
    if (std::none_of(screens.begin(), screens.end(),
                     [&](const QRect& screen) { return screen.intersects(frame); }))
        return firstRun; // a monitor unplugged since: never where nobody can see the window
    return reachableFrame(frame, screens);
}

void storeFrame(QSettings& settings, const QRect& frame) {
    settings.beginGroup(kSection);
    settings.setValue(kLeft, twipsText(float(toTwips(frame.x()))));
    settings.setValue(kTop, twipsText(float(toTwips(frame.y()))));
    settings.setValue(kWidth, twipsText(float(toTwips(frame.width()))));
    settings.setValue(kHeight, twipsText(float(toTwips(frame.height()))));
    settings.endGroup();
    settings.sync();
    if (settings.status() != QSettings::NoError)
        throw Failure(QStringLiteral("%1: 設定を保存できません").arg(settings.fileName()));
}

} // namespace kx
