#pragma once

#include <cstring>
#include <memory>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QTemporaryDir>
#include <QTest>

#include "Pictures.h"
#include "ScriptedUserInterface.h"
#include "commands/FileCommands.h"
#include "commands/Workspace.h"
#include "document/History.h"
#include "document/Snapshot.h"
#include "document/SnapshotFolder.h"

namespace kxtest {

inline QByteArray contents(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Everything the commands work on, around a scripted window, with the snapshot folder and the
// user's files in folders of the test's own. `programFolder` may be given to put the snapshots
// somewhere special (a tmpfs that fills up or turns read-only), `userFolder` to share the
// per-user data folder with other rigs (other instances of the program).
struct CommandRig {
    explicit CommandRig(const QString& programFolder = QString(),
                        const QString& userFolder = QString())
        : folder(kx::SnapshotFolder::acquire(
              programFolder.isEmpty() ? makeFolder(QStringLiteral("program")) : programFolder,
              userFolder.isEmpty() ? makeFolder(QStringLiteral("user")) : userFolder)),
          history(doc, surface, *folder), cdlFile(ui), ws{doc, surface, history, cdlFile, ui} {}

    QString makeFolder(const QString& name) {
        const QString path = files.filePath(name);
        QDir().mkpath(path);
        return path;
    }
    QString file(const QString& name) const { return files.filePath(name); }
    // Every step writes the recovery record, as in the window.
    void keepRecord() {
        history.keepRecord([this] { return cdlFile.FileName(); });
    }

    // A picture file written by Qt's own writer; returns its path.
    QString writePicture(const QString& name, const QImage& image, const char* format = "PNG") {
        const QString path = file(name);
        QDir().mkpath(QFileInfo(path).absolutePath());
        if (!image.save(path, format))
            qFatal("cannot write %s", qPrintable(path));
        return path;
    }

    // Open through the scripted dialog; the rig must not have unsaved changes.
    void open(const QString& path) {
        ui.openPaths.push_back(path);
        kx::Open(ws);
    }

    // An edit as an image operation makes it: every pixel byte becomes `value`.
    void edit(std::uint8_t value) {
        ui.setMousePointer(kx::MousePointer::Hourglass);
        std::memset(doc.pixels.data(), value, doc.pixels.size());
        if (history.CommitEdit())
            qFatal("edit refused");
        ui.setMousePointer(kx::MousePointer::Default);
    }

    // The snapshot files that exist, by number.
    QList<int> snapshotNumbers() const {
        QList<int> numbers;
        for (const QString& name : QDir(folder->path()).entryList(QDir::Files))
            if (kx::isSnapshotFileName(name))
                numbers << name.mid(2, name.size() - 6).toInt();
        std::sort(numbers.begin(), numbers.end());
        return numbers;
    }

    // The surface's picture as a document reads it back from a BMP file at `path`.
    static QImage pictureInFile(const QString& path) {
        kx::Document d;
        kx::LoadSnapshot(d, path);
        QImage image(d.imageWidth, d.imageHeight, QImage::Format_BGR888);
        for (int y = 0; y < d.imageHeight; ++y)
            std::memcpy(image.scanLine(y),
                        d.pixels.data() + std::size_t(d.imageHeight - 1 - y) * d.rowStride,
                        std::size_t(d.imageWidth) * 3);
        return image;
    }

    QTemporaryDir files;
    kx::Document doc;
    kx::PictureSurface surface;
    ScriptedUserInterface ui;
    std::unique_ptr<kx::SnapshotFolder> folder;
    kx::History history;
    kx::FileDialog cdlFile;
    kx::Workspace ws;
};

// Everything that tells one document state from another, to show that a failed command
// changed nothing.
struct DocumentState {
    explicit DocumentState(const CommandRig& rig)
        : docName(rig.doc.docName), undoLevel(rig.doc.undoLevel), redoLevel(rig.doc.redoLevel),
          isModified(rig.doc.isModified),
          pixels(reinterpret_cast<const char*>(rig.doc.pixels.data()),
                 qsizetype(rig.doc.pixels.size())),
          image(rig.surface.image().copy()), shown(rig.ui.shown), snapshots(rig.snapshotNumbers()),
          fileName(rig.cdlFile.FileName()) {}

    QString docName;
    int undoLevel, redoLevel;
    bool isModified;
    QByteArray pixels;
    QImage image;
    bool shown;
    QList<int> snapshots;
    QString fileName;
};

// Compares everything except the file dialog's name, which a confirmed dialog changes.
inline QString stateDifference(const DocumentState& a, const DocumentState& b) {
    if (a.docName != b.docName)
        return QStringLiteral("docName %1 vs %2").arg(a.docName, b.docName);
    if (a.undoLevel != b.undoLevel || a.redoLevel != b.redoLevel)
        return QStringLiteral("levels (%1, %2) vs (%3, %4)")
            .arg(a.undoLevel)
            .arg(a.redoLevel)
            .arg(b.undoLevel)
            .arg(b.redoLevel);
    if (a.isModified != b.isModified)
        return QStringLiteral("isModified differs");
    if (a.pixels != b.pixels)
        return QStringLiteral("pixels differ");
    if (a.shown != b.shown)
        return QStringLiteral("shown differs");
    if (a.snapshots != b.snapshots)
        return QStringLiteral("snapshot files differ");
    const QString picture = firstDifference(a.image, b.image);
    return picture.isEmpty() ? QString() : QStringLiteral("surface: ") + picture;
}

} // namespace kxtest
