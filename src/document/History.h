#pragma once

#include <cstdint>

#include <QImage>
#include <QString>

#include "document/Document.h"
#include "document/Feedback.h"
#include "document/PictureSurface.h"
#include "document/SnapshotFolder.h"

namespace kx {

// A new picture made ready to become the document: its surface image and its snapshot 0, already
// written and read back. Nothing of the current document has been touched to make it.
struct StagedPicture {
    PictureSurface surface;
    Document document;
    QString snapshotPath;
};

// The edit history: the row of snapshot files and the two counters of the Document.
// Steps that cannot be done whole are refused with a message and leave everything as it was.
class History {
public:
    History(Document& doc, PictureSurface& surface, const SnapshotFolder& folder,
            Feedback& feedback)
        : doc_(doc), surface_(surface), folder_(folder), feedback_(feedback) {}

    QString SnapshotPath(std::int16_t n) const { return folder_.snapshotPath(n); }
    void DeleteSnapshots() const { folder_.deleteSnapshots(); }
    const SnapshotFolder& folder() const { return folder_; }

    // The last step of every image operation: shows `pixels`, writes the next snapshot and moves
    // the counters on. Returns false when the step was refused (the message has been shown and
    // the current snapshot's picture is back on the surface and in `pixels`).
    bool CommitEdit();

    // Makes `picture` ready to become the document (the first half of Open and Paste): throws
    // PictureTooLarge when the surface cannot hold it, any other Failure when its snapshot cannot
    // be written or read back.
    StagedPicture stage(const QImage& picture) const;
    // The new picture onto the surface; the caller then shows it and lays the window out.
    void showStaged(StagedPicture& staged);
    // Starts the new history from what stage() made: counters and flag reset, the old snapshot
    // files removed, snapshot 0 in place and the Document holding its pixels.
    void StartHistory(StagedPicture& staged);

    void Undo();
    void Redo();

private:
    void pushToSurface();
    void step(std::int16_t undoDelta);

    Document& doc_;
    PictureSurface& surface_;
    const SnapshotFolder& folder_;
    Feedback& feedback_;
};

inline constexpr std::int16_t kHistoryLimit = 32767;

} // namespace kx
