// Peak memory of the window program's own code with a 24 MP picture: Open, 8 operations, 4 undos
// and 2 redos in the real window, each step at once after the one before (the snapshots written
// behind the screen), then Save; the process's peak resident set (VmHWM) beside the goal of
// 2.3 x pixelBytes + 40 MB (the document, one spare buffer, a little for the screen).
#include <cstdio>
#include <cstring>
#include <memory>

#include <QAction>
#include <QApplication>
#include <QImage>
#include <QTemporaryDir>

#include "app/MainWindow.h"
#include "app/PictureBox.h"
#include "commands/FileCommands.h"
#include "commands/HistoryCommands.h"
#include "formats/PictureLoader.h"

namespace {

// Scans the file to its end and returns the number after the field's name, or -1 when the file
// cannot be opened or no line fits. The kernel gives these sizes in kB, so "VmHWM:  2048 kB"
// yields 2048. The colon must follow the name directly; a longer name with the same beginning
// leaves the result as it was.
long statusKiB(const char* field) {
    std::FILE* f = std::fopen("/proc/self/status", "r");
    char line[256];
    long kib = -1;
    const std::size_t n = std::strlen(field);
    while (f != nullptr && std::fgets(line, sizeof line, f) != nullptr)
        if (std::strncmp(line, field, n) == 0)
            std::sscanf(line + n, ": %ld", &kib);
    if (f != nullptr)
        std::fclose(f);
    return kib;
}

// Items of one submenu array share an object name and differ only in their data, so `index` picks
// one of them; a negative index takes the first action of that name. Without a match nothing is
// triggered.
void trigger(kx::MainWindow& w, const char* name, int index = -1) {
    for (QAction* a : w.findChildren<QAction*>(QLatin1String(name)))
        if (index < 0 || a->data().toInt() == index) {
            a->trigger();
            return;
        }
}

} // namespace

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    kx::setPictureAllocationLimit();
    QTemporaryDir dir;
    const QString picture = dir.filePath(QStringLiteral("photo.bmp"));
    {
        QImage image(6000, 4000, QImage::Format_RGB888);
        for (int y = 0; y < image.height(); ++y)
            std::memset(image.scanLine(y), y & 0xFF, std::size_t(image.bytesPerLine()));
        if (!image.save(picture, "BMP"))
            return 1;
    }
    // The peak so far is the making of the file; the peak resident set is started afresh.
    std::FILE* reset = std::fopen("/proc/self/clear_refs", "w");
    if (reset != nullptr) {
        std::fputs("5", reset);
        std::fclose(reset);
    }
    const long before = statusKiB("VmHWM");
    kx::MainWindow window(kx::MainWindowSetup{dir.filePath(QStringLiteral("program")),
                                              dir.filePath(QStringLiteral("user")),
                                              dir.filePath(QStringLiteral("settings.ini"))});
    window.resize(1280, 800);
    window.show();
    QApplication::processEvents();
    auto* box = window.findChild<kx::PictureBox*>(QStringLiteral("picDoc"));
    kx::OpenFile(window.workspace(), picture);
    box->repaint();
    const char* ops[] = {"mnuProcessInvert", "mnuProcessContrast", "mnuProcessGray",
                         "mnuProcessSharp",  "mnuProcessSoft",     "mnuProcessDiffuse"};
    for (int i = 0; i < 8; ++i) {
        trigger(window, ops[i % 6]);
        box->repaint();
    }
    for (int i = 0; i < 4; ++i) {
        kx::Undo(window.workspace());
        box->repaint();
    }
    for (int i = 0; i < 2; ++i) {
        kx::Redo(window.workspace());
        box->repaint();
    }
    kx::Save(window.workspace());
    const kx::Document& doc = window.document();
    const long peak = statusKiB("VmHWM");
    const double pixelMiB = double(doc.pixelBytes) / (1 << 20);
    const double goalMiB = 2.3 * pixelMiB + 40;
    std::printf("pixelBytes                       %d (%.1f MiB), levels (%d, %d)\n", doc.pixelBytes,
                pixelMiB, doc.undoLevel, doc.redoLevel);
    std::printf("VmHWM before the window          %.1f MiB%s\n", before / 1024.0,
                reset != nullptr ? " (reset)" : "");
    std::printf("VmHWM after Open..Save           %.1f MiB = %.2f x pixelBytes\n", peak / 1024.0,
                peak / 1024.0 / pixelMiB);
    std::printf("goal 2.3 x pixelBytes + 40 MiB   %.1f MiB: %s\n", goalMiB,
                peak / 1024.0 < goalMiB ? "met" : "NOT met");
    return 0;
}
