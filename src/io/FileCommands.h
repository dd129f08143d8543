#pragma once

#include <QImage>
#include <QString>

#include "document/Failure.h"
#include "document/PosixFile.h"
#include "io/Workspace.h"

namespace kx {

// True when the caller may go on, false when the user chose Cancel. Throws a Cancelled Failure
// when its save dialog was cancelled, and also when its save failed: the user has then already
// been told why, so every caller ends as quietly as after a cancel.
bool PromptSaveChanges(Workspace& ws);

// The commands of the file menu; each handles its own failures as the user should see them.
void Open(Workspace& ws);
// Open with `path` as the name chosen, as when a file is dropped on the window: the same prompt,
// checks and messages, and cdlFile's FileName becomes `path`.
void OpenFile(Workspace& ws, const QString& path);
void Save(Workspace& ws);
void SaveAs(Workspace& ws);

// How a user's file is written: atomically where that keeps the file as it is (otherwise in place
// from a complete copy waiting in `stagingFolder`), through a link the user made, flushed to
// disk, never over a file the user cannot write, clearing leftovers of saves that died.
inline AtomicWriteOptions userFileWrite(const QString& stagingFolder) {
    return AtomicWriteOptions{.followSymlink = true,
                              .sync = true,
                              .respectReadOnlyTarget = true,
                              .replaceExisting = true,
                              .inPlaceStaging = stagingFolder,
                              .removeStaleTemporaries = true};
}

// The second half of Open and Paste: `picture` becomes the document `name` with a new history.
// Throws PictureTooLarge when the surface cannot hold it, WorkingCopyFailure when its snapshot
// cannot be written or read back; either way before anything of the current document changed.
void BeginDocument(Workspace& ws, const QImage& picture, const QString& name);

// A snapshot file that could not be written or read while a new document was being started.
class WorkingCopyFailure : public Failure {
public:
    explicit WorkingCopyFailure(const Failure& cause) : Failure(cause.code(), cause.message()) {}
};

// The texts the commands show.
QString tooLargeText();
QString notPictureText(const QString& fileName);
QString workingCopyText(const QString& what, const Failure& cause);
QString saveFailedText(const QString& path, const Failure& cause);

} // namespace kx
