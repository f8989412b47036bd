#pragma once

#include "UniqueFd.h"

#include <QByteArray>

struct stat;

namespace Nimbrel {

// The file a crypt job writes, and its name in the folder it was opened in.
class OutputFile
{
public:
    // Opens the file at `path` (created when missing) without truncating or
    // blocking. Only a regular file other than the open `source` is kept, and
    // only then emptied: the source under another name (a hard or symbolic
    // link, "./", a name swapped in meanwhile) loses no byte. False otherwise.
    bool open(const QByteArray& path, const struct stat& source);
    int handle() const { return file.get(); }
    // After a failure, so that no partial output survives: removes the name
    // while it still leads to the file written, or else, when the name was
    // renamed over or away meanwhile (or is a link), leaves it alone and
    // empties the file. False when that failed.
    bool discard();
    // False when the file system did not take every write: close() reports
    // one it had deferred (network and FUSE file systems do). A duplicate of
    // the descriptor is closed, so the file stays open for discard().
    bool checkWrites();
    bool close();

private:
    UniqueFd folder;
    QByteArray name;
    UniqueFd file;
};

} // namespace Nimbrel
