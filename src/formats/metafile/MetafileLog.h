#pragma once

#include <cstdint>
#include <vector>

#include <QLoggingCategory>

namespace kx::metafile {

// What the player meets and does not draw. Its debug messages are off unless asked for:
// QT_LOGGING_RULES="kestrix.metafile.debug=true".
Q_DECLARE_LOGGING_CATEGORY(lcMetafile)

// Logs a record that is met but not drawn, under its name (null: a number the record lists do
// not hold), once per type for each `seen`, which lasts one play of the records.
void logNotDrawn(std::vector<std::uint32_t>& seen, const char* dialect, std::uint32_t type,
                 const char* name);

} // namespace kx::metafile
