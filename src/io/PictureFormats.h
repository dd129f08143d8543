#pragma once

#include <QByteArray>

namespace kx {

// The picture formats LoadPicture tells apart by their first bytes; names never decide.
enum class PictureKind { Bmp, Icon, Gif, Jpeg, Emf, Wmf, Other };

PictureKind sniffPicture(const QByteArray& head);

// The checks below cover what Qt's readers let through: given a cut-off file they return the
// part they could decode as if it were the picture. Each throws Failure for a file whose
// structure ends early or does not hold together.

// The index of the icon or cursor entry with the most pixels (the deeper one on a tie); checks
// that every entry lies inside the file.
int largestIconEntry(const QByteArray& data);

// The canvas and the first frame are all there, up to the end of its image data.
void checkGif(const QByteArray& data);

// The main image's scans are followed by the end-of-image marker.
void checkJpeg(const QByteArray& data);

} // namespace kx
