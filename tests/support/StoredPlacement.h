#pragma once

#include <QSettings>
#include <QStringList>

namespace kxtest {

// Seeds the placement keys of the INI settings file at `path`: left, top, width and height as
// texts, "-" leaving that key out.
inline void storePlacement(const QString& path, const QStringList& values) {
    QSettings settings(path, QSettings::IniFormat);
    settings.clear();
    settings.beginGroup(QStringLiteral("Settings"));
    const QStringList keys{"MainLeft", "MainTop", "MainWidth", "MainHeight"};
    for (int i = 0; i < keys.size() && i < values.size(); ++i)
        if (values[i] != QLatin1String("-"))
            settings.setValue(keys[i], values[i]);
}

} // namespace kxtest
