#pragma once

#include <Nimbrel.h>

#include <QMetaType>

#include <array>

// Every worker libNimbrel exports, listed once for the tests that must cover
// each of them. nimbrel_host_interface fails when Nimbrel.h exports a worker
// that is missing here; the tests' switches over Worker then name what they
// lack (-Wswitch), and their rows come from this list.
namespace WorkerList {

enum Worker { Downloader, Uploader, DirectoryWorker, ReachabilityMonitor, Encryption, Decryption };

struct Entry
{
    Worker worker;
    // The name of the worker's rows in the tests' tables.
    const char* name;
    const QMetaObject* metaObject;
    // Reads the configuration file and works with the storage service (the
    // monitor with its host).
    bool storage;
};

inline const std::array<Entry, 6> kWorkers{{
    {Downloader, "download", &Nimbrel::OssFileDownloader::staticMetaObject, true},
    {Uploader, "upload", &Nimbrel::OssFileUploader::staticMetaObject, true},
    {DirectoryWorker, "directory", &Nimbrel::OssFileWork::staticMetaObject, true},
    {ReachabilityMonitor, "monitor", &Nimbrel::OssServerStatus::staticMetaObject, true},
    {Encryption, "encryption", &Nimbrel::OssFileEncryption::staticMetaObject, false},
    {Decryption, "decryption", &Nimbrel::OssFileDecryption::staticMetaObject, false},
}};

} // namespace WorkerList

Q_DECLARE_METATYPE(WorkerList::Worker)
