/*
 * Logs each undrawn record type once per caller-held `seen` list, at debug level.
 */
#include "formats/metafile/MetafileLog.h"

#include <algorithm>

namespace kx::metafile {

// Starting at info level keeps debug messages off until a logging rule enables them.
Q_LOGGING_CATEGORY(lcMetafile, "kestrix.metafile", QtInfoMsg)

void logNotDrawn(std::vector<std::uint32_t>& seen, const char* dialect, std::uint32_t type,
                 const char* name) {
    // With debug off the type is not remembered, so enabling it later still reports that type.
    if (!lcMetafile().isDebugEnabled() || std::find(seen.begin(), seen.end(), type) != seen.end())
        return;
    seen.push_back(type);
    if (name)
        qCDebug(lcMetafile, "%s record %s (0x%x) not drawn", dialect, name, unsigned(type));
    else
        qCDebug(lcMetafile, "%s record of unnamed type 0x%x skipped", dialect, unsigned(type));
}

} // namespace kx::metafile
