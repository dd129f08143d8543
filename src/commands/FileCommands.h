#pragma once

#include <QImage>
#include <QString>

#include "commands/Workspace.h"
#include "files/Failure.h"
#include "files/PosixFile.h"

namespace kx {

// True when the caller may go on, false when the user chose Cancel. Throws a Cancelled Failure
// when its save dialog was cancelled, an AlreadyReported one when its save failed (the user has
// been told why), so that every caller ends quietly after either.
bool PromptSaveChanges(Workspace& ws);

// The commands of the file menu; each handles its own failures as the user should see them,
// running out of memory included.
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

// The docName of a pasted picture. While the document has it, Save asks for a file name.
QString clipboardDocName();

// The second half of Open and Paste: `picture` becomes the document `name` with a new history and
// the window shows it. Throws PictureTooLarge when the surface cannot hold it, WorkingCopyFailure
// when its snapshot cannot be written, read back or put in place, std::bad_alloc when memory runs
// out; in every case before anything of the current document has changed. `picture` is let go
// once the new Document holds its pixels, before the new history takes more memory.
void BeginDocument(Workspace& ws, QImage picture, const QString& name);

// A snapshot file that could not be written or read while a new document was being started.
class WorkingCopyFailure : public Failure {
public:
    explicit WorkingCopyFailure(const Failure& cause) : Failure(cause) {}
};

} // namespace kx
