#pragma once

#include "UniqueFd.h"

#include <QByteArray>
#include <QString>

#include <functional>

#include <sys/stat.h>

// Files that other programs or users may have placed are opened for reading only when
// they are regular files, and without blocking: a named pipe or a device at the name
// could otherwise stop the caller for good, or act on being opened. Nothing but a
// regular file is ever opened, and what is opened is what was looked at.

// Whether a link at the file's own name is followed.
enum class LinkAtName { Follow, Refuse };

// The regular file at name in the open folder (AT_FDCWD: name is a path), open for
// reading, with its status. Not valid otherwise, with errno set: ENOENT or ENOTDIR when
// nothing is there, ELOOP for a refused link, EINVAL for anything but a regular file.
UniqueFd openRegularFileAt(int folder, const QByteArray& name, LinkAtName link, struct stat& status);
UniqueFd openRegularFile(const QString& path, LinkAtName link, struct stat& status);

// Whether path names a regular file (a link to one included), judged as above.
bool isRegularFile(const QString& path);

// The whole content of the regular file at path (a link to one included) when it holds
// at most maxBytes bytes; a null array otherwise.
QByteArray readSmallRegularFile(const QString& path, qint64 maxBytes);
// The same for a regular file already open at fd, read from its start.
QByteArray readSmallRegularFile(int fd, qint64 maxBytes);

// Hands the content of the file open at fd, read from its start, to sink piece by piece
// through one fixed buffer. False when a read fails or sink returns false.
bool readPieces(int fd, const std::function<bool(const char* data, qsizetype size)>& sink);
