#pragma once

#include <QRect>
#include <QTemporaryDir>
#include <QTest>

#include "StoredPlacement.h"
#include "app/MainWindow.h"

namespace kxtest {

// The frame of a window started with the placement `stored` (as storePlacement takes it), once
// it is shown; a null rectangle when it never is.
inline QRect startUpFrame(const QStringList& stored) {
    QTemporaryDir dir;
    storePlacement(dir.filePath("Kestrix.conf"), stored);
    kx::MainWindow window(
        {dir.filePath("program"), dir.filePath("user"), dir.filePath("Kestrix.conf")});
    window.show();
    if (!QTest::qWaitForWindowExposed(&window))
        return QRect();
    return window.frameGeometry();
}

} // namespace kxtest
