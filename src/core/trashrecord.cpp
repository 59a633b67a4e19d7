// SPDX-License-Identifier: MIT
#include "core/trashrecord.h"

#include <QByteArray>

namespace vidivedo {

// Borrows the path's bytes without copying them, percent-encodes them with slashes left as they
// are, and writes the time as given, without converting its zone.
std::string trashRecord(std::string_view recordedPath, const QDateTime& when) {
    const QByteArray path = QByteArray::fromRawData(recordedPath.data(), qsizetype(recordedPath.size()));
    QByteArray record = "[Trash Info]\nPath=" + path.toPercentEncoding("/") +
                        "\nDeletionDate=" + when.toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss")).toLatin1() + '\n';
    return record.toStdString();
}

} // namespace vidivedo
