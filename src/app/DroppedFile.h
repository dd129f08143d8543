#pragma once

#include <optional>

#include <QString>

class QMimeData;

namespace kx {

// The file a drop onto the window opens: the first of the dropped URLs when it names a local
// file; nothing for a drop whose first URL is not a local file, or that carries no URL at all.
std::optional<QString> droppedFile(const QMimeData& data);

} // namespace kx
