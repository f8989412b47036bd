#pragma once

#include "UniqueFd.h"

#include <cstdint>
#include <string>

struct stat;

namespace Nimbrel {

// Opens local files that a host names, which anyone may have put there. An
// open never blocks (a named pipe without a writer would), and only a regular
// file is used: anything else fails at once.
namespace RegularFile {

// The file at `path` (relative to the folder descriptor `folder` when it is
// not absolute), opened with `flags` and without O_NONBLOCK; its fstat()
// into `status` when given. Invalid, with errno set, when it cannot be
// opened or is no regular file.
UniqueFd openAt(int folder, const char* path, int flags, struct stat* status = nullptr);
UniqueFd open(const char* path, int flags, struct stat* status = nullptr);

// A descriptor the caller closes, or -1 with errno set.
int openForReading(const std::string& path);
// Creates the file when it is missing; an existing one is kept as it is.
int openForWriting(const std::string& path);
// The whole file, when it holds at most maxSize bytes.
bool readAll(const std::string& path, int64_t maxSize, std::string& bytes);

} // namespace RegularFile

} // namespace Nimbrel
