#pragma once

#include <QByteArray>
#include <QIODevice>
#include <QList>

// One entry of a zip archive as its central directory and its local header describe it.
struct ZipDirectoryEntry
{
    // The name to unpack it under, never decoded or rewritten: the stored bytes, or the
    // UTF-8 name of an Info-ZIP Unicode Path field that stands for them.
    QByteArray name;
    bool utf8Name = false;
    quint16 flags = 0;
    quint16 method = 0; // 0 stored, 8 deflated
    quint32 crc32 = 0;
    quint32 compressedSize = 0;
    quint32 size = 0;
    quint32 localHeaderOffset = 0;
    qint64 dataOffset = 0; // where the data begin, after the local header
    // The Unix file type and mode, when the archive was made on a Unix system; else 0.
    quint32 unixMode = 0;

    bool isDir() const;
    bool isSymLink() const;
    bool isFile() const { return !isDir() && !isSymLink(); }
    // The mode to give what the entry makes: 0755 for a folder or a file its owner may
    // run, else 0644, whatever the archive stores.
    quint32 permissions() const;
    // The name for log lines.
    QString displayName() const;
};

struct ZipCentralDirectory
{
    enum Status {
        // The file could not be opened.
        NotRead,
        Read,
        // No end record closes the file: it is no zip archive at all.
        NotAnArchive,
        // An archive this reader refuses, for one of these reasons.
        Spanned,
        Zip64,
        DamagedDirectory,
        Encrypted,
        UnsupportedMethod,
        NoLocalHeader,
        LocalHeaderDiffers,
        DataBeyondDirectory,
        OverlappingEntries,
        EmptyName,
        ZeroInName,
        NameTooLong,
        NameTooDeep,
    };

    Status status = NotRead;
    QList<ZipDirectoryEntry> entries; // in archive order
    qint64 offset = 0; // where the directory begins: every entry's data lies before it

    static ZipCentralDirectory read(QIODevice& archive);
    // Why an archive of this status is not read, in a few words.
    static const char* reason(Status status);
};
