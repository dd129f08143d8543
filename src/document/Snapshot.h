#pragma once

#include <functional>

#include <QImage>
#include <QString>

#include "document/Document.h"
#include "files/PosixFile.h"
#include "files/SnapshotId.h"

namespace kx {

// Reads the snapshot file at `path` into the headers, geometry and pixels of `doc`.
// All or nothing: on any failure (missing, short or malformed file) it throws a Failure and
// `doc` keeps every field it had.
void LoadSnapshot(Document& doc, const QString& path);

// What LoadSnapshot gives for the snapshot written from `image` (Format_BGR888 with its padding
// 0, as surfaceImage gives it), taken from the image itself: the same headers, geometry and bytes,
// with no file between. `doc.spare` is used for the pixels when it has their size. All or
// nothing: throws std::bad_alloc, `doc` unchanged.
void takePicture(Document& doc, const QImage& image);

// What takePicture gives for the picture decoded into `rows` (width x height, top-down, rows
// paddedRowBytes(width) apart, exactly their bytes), without a copy: the rows are turned over in
// place, their fill bytes set to 0, and `rows` becomes `doc`'s pixels, its old pixels left in
// `rows`. Cannot fail.
void adoptPicture(Document& doc, ByteBuffer& rows, std::int32_t width, std::int32_t height);

// The bytes of the snapshot of a width x height picture whose bottom-up rows are `pixels` (fill
// bytes 0), given to `sink` in order: the headers of a snapshot of its size, then `pixels` as they
// lie.
void writeSnapshotBytes(std::int32_t width, std::int32_t height, const std::uint8_t* pixels,
                        const ByteSink& sink);
// Writes those bytes as the snapshot file at `path`, atomically, with `options`. Returns their id,
// hashed as written. `handedOver`, when given, is called once `pixels` are no longer read, before
// the file at `path` is replaced; when it throws, that file stays as it was and the exception goes
// on.
SnapshotId writeSnapshotFile(const QString& path, std::int32_t width, std::int32_t height,
                             const std::uint8_t* pixels,
                             const std::function<void()>& handedOver = {},
                             const AtomicWriteOptions& options = {});

// The reader's checks of a snapshot file without reading its pixels: its headers as LoadSnapshot
// would take them, or the Failure LoadSnapshot would throw for them.
BitmapInfoHeader CheckSnapshotFile(const QString& path);

// rowStride from the header: biSizeImage / biHeight as doubles, rounded half to even.
std::int32_t snapshotRowStride(std::uint32_t sizeImage, std::int32_t height);

} // namespace kx
