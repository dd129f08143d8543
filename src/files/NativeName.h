#pragma once

#include <QByteArray>
#include <QString>

namespace kx {

// A file name as the system holds it (bytes) and as a QString, without loss: valid UTF-8 is
// decoded, and each byte that is not part of it is kept as one unpaired surrogate, U+DC80 to
// U+DCFF, which no valid UTF-8 decodes to. QFile::encodeName and decodeName replace such bytes,
// so a name of another encoding could then be neither opened nor written.
QString fromNativeName(const QByteArray& name);
QByteArray toNativeName(const QString& name);

// The name for a message or a report: each kept byte written as \xHH.
QString shownName(const QString& name);

} // namespace kx
