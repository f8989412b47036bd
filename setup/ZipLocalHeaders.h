#pragma once

#include "ZipCentralDirectory.h"

#include <QIODevice>
#include <QList>

// The local headers of an archive's entries, checked against its central directory: each
// lies where the directory says, names the entry with the same bytes, method and flags, and
// its data lie before the directory without overlapping any other entry's, so no byte of the
// archive is unpacked twice.
namespace ZipLocalHeaders {

// Sets each entry's dataOffset, and its name from an Info-ZIP Unicode Path field of the
// local header when the stored name is not flagged as UTF-8 and the field's CRC-32 matches
// it (as bsdtar takes it). Read when every header agrees with the directory.
ZipCentralDirectory::Status check(QIODevice& archive, QList<ZipDirectoryEntry>& entries, qint64 directoryOffset);

} // namespace ZipLocalHeaders
