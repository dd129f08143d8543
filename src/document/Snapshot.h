#pragma once

#include <QString>

#include "document/Document.h"

namespace kx {

// Reads the snapshot file at `path` into the headers, geometry and pixels of `doc`.
// All or nothing: on any failure (missing, short or malformed file) it throws a Failure and
// `doc` keeps every field it had.
void LoadSnapshot(Document& doc, const QString& path);

// The reader's checks of a snapshot file without reading its pixels: its headers as LoadSnapshot
// would take them, or the Failure LoadSnapshot would throw for them.
BitmapInfoHeader CheckSnapshotFile(const QString& path);

// rowStride from the header: biSizeImage / biHeight as doubles, rounded half to even.
std::int32_t snapshotRowStride(std::uint32_t sizeImage, std::int32_t height);

} // namespace kx
