/*
 * Answers every WMF or EMF request with a thrown Failure, without reading the data.
 */
#include "io/metafile/Metafile.h"

#include "document/Failure.h"

namespace kx {

QImage renderWmf(const QByteArray&) {
    throw Failure(QStringLiteral("WMF: not read yet"));
}
QImage renderEmf(const QByteArray&) {
    throw Failure(QStringLiteral("EMF: not read yet"));
}

} // namespace kx
