#pragma once

#include "UniqueFd.h"

#include <QByteArray>
#include <QString>

#include <sys/stat.h>

// The downloaded upgrade archive and its SHA-1 check file in the "Upgrade" folder, each
// opened once, in the folder opened once: the digest, the unpacking and the removal all
// work on what was opened here, so nothing renamed over their names meanwhile is taken
// for them. As ssh does with its key files, they are used only when they and the folder
// belong to the user running the program and no one else may write to them.
class DownloadedUpgrade
{
public:
    explicit DownloadedUpgrade(const QString& archivePath);

    DownloadedUpgrade(const DownloadedUpgrade&) = delete;
    DownloadedUpgrade& operator=(const DownloadedUpgrade&) = delete;

    // Empty when the download may be used; else the folder or file that is not this
    // user's own or that others may write to.
    QString untrustedPath() const { return untrusted; }
    // The folder, open; not valid when the download is untrusted.
    int folder() const { return folderFd.get(); }
    // The archive, open for reading; not valid when no regular file stands at its name.
    int archive() const { return archiveEntry.fd.get(); }

    // Whether the SHA-1 digest of the opened archive, computed here, equals the text of
    // the opened check file (blanks around it and letter case aside).
    bool digestMatches() const;
    // Removes the archive's name from the folder while it still leads to what was found
    // there; a link at the name is removed itself, never what it leads to.
    void removeArchive() const;

private:
    // What stands at a name in the folder, opened when it is a regular file.
    struct Entry
    {
        UniqueFd fd;
        struct stat status = {};
        bool present = false;
    };
    static Entry openEntry(int folder, const QByteArray& name);
    // Nothing stands there, or what does is this user's own and unshared.
    static bool isTrusted(const Entry& entry);

    QString untrusted;
    UniqueFd folderFd;
    QByteArray archiveName;
    Entry archiveEntry;
    Entry checkEntry;
};
