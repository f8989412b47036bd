#pragma once

#include "UniqueFd.h"

#include <QByteArray>

struct stat;

namespace Nimbrel {

// The file a crypt job writes.
class OutputFile
{
public:
    // Opens the file at `path` (created when missing) without truncating or
    // blocking. Only a regular file other than the open `source` is kept, and
    // only then emptied: the source under another name (a hard or symbolic
    // link, "./", a name swapped in meanwhile) loses no byte. False otherwise.
    bool open(const QByteArray& path, const struct stat& source);
    int handle() const { return file.get(); }
    // After a failure: no partial output survives.
    void discard();
    // False when close() reported an error.
    bool close();

private:
    QByteArray path;
    UniqueFd file;
};

} // namespace Nimbrel
