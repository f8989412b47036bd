/*
 * Builds named small zip archives as byte arrays. Each named set of ZipEntry values is turned into
 * bytes by zipBytes, and a few sets use entries whose fields are altered after construction. The
 * entries cover stored and deflated data, links, names with dots, backslashes, colons and two
 * Unicode forms, a deep path, unusual modes, and headers that contradict each other or the data.
 * The last two seeds post-process whole archives: zero padding and zip64 end records.
 */
#pragma once

// Small archives of every kind the extraction tests build, as starting inputs for
// fuzz_zip_reader and as the seeds its replay test runs in every build.
#include "ZipFixture.h"

#include <QByteArray>
#include <QList>
#include <QString>

#include <utility>

inline QList<std::pair<QString, QByteArray>> zipFuzzSeeds()
{
    // The brace form takes only kind, name and data, so the deflated flag is set afterwards.
    const auto file = [](const QString& name, const QByteArray& data, bool deflated) {
        ZipEntry entry{ZipEntry::File, name, data};
        entry.deflated = deflated;
        return entry;
    };
    const ZipEntry folder{ZipEntry::Dir, "App.app/", {}};
    const ZipEntry stored = file("App.app/Info.plist", "<plist>3.3.0</plist>", false);
    const ZipEntry deflated = file("App.app/clip.mp4", QByteArray(600, 'v') + "frames", true);
    QList<std::pair<QString, QList<ZipEntry>>> sets{
        {"stored-and-deflated", {folder, stored, deflated}},
        {"links-inside",
         {folder, stored, {ZipEntry::Link, "App.app/Current", "Info.plist"}, {ZipEntry::Link, "top", "App.app"}}},
        {"link-out", {{ZipEntry::Link, "up", "../outside"}, file("up/x.mp4", "x", false)}},
        {"dot-names", {{ZipEntry::Dir, "./", {}}, file("./v/.hidden", "h", false), file("..b.mp4", "b", true)}},
        {"dot-dot", {file("a/../../x.mp4", "x", false), file("\\abs\\x", "x", false)}},
        {"file-and-folder", {file("x", "file", false), {ZipEntry::Dir, "x/", {}}, file("x/y", "y", false)}},
        {"colon-names", {file("1:1 preview.png", "png", false), file("C:/x", "x", false)}},
        {"nfc-and-nfd-links",
         {{ZipEntry::Link, QString::fromUtf8("x/caf\xc3\xa9"), ".."},
          {ZipEntry::Link, QString::fromUtf8("x/cafe\xcc\x81/l"), "../.."}}},
        {"deep-name", {file(QString("abcdefg/").repeated(127) + "last0123", "deep", false)}},
    };

    ZipEntry modes = file("App.app/MacOS/App", "#!/bin/sh\n", false);
    // Octal modes: 0104777 is a regular file with the set-user-ID bit and all permission bits, and
    // 041777 below is a directory with the sticky bit.
    modes.mode = 0104777;
    ZipEntry openFolder = folder;
    openFolder.mode = 041777;
    sets.append({"modes", {openFolder, modes}});
    ZipEntry raw = file(QString(), "raw", false);
    // The header name is a raw byte string, and the extra field carries a Unicode name together
    // with the CRC of those raw bytes.
    raw.rawName = QByteArray("caf\x82.txt");
    raw.localExtra = ZipBytes::unicodePathField("café.txt", ZipBytes::crcOf(*raw.rawName));
    sets.append({"unicode-path", {raw}});
    ZipEntry wrongCrc = deflated;
    // Flipping the lowest bit makes the stored CRC differ from the data's in exactly one bit.
    wrongCrc.crc = ZipBytes::crcOf(deflated.data) ^ 1;
    sets.append({"damaged-crc", {folder, wrongCrc}});
    ZipEntry emptyDeflated = file("empty.txt", QByteArray(), true);
    // payload is emptied on its own, apart from data.
    emptyDeflated.payload = QByteArray();
    sets.append({"empty-deflated", {emptyDeflated}});
    QList<ZipEntry> bomb{deflated};
    // Three more copies of the deflated entry, each with sharesLocalOf set to 0, making four
    // entries in all.
    for (int i = 0; i < 3; ++i) {
        bomb.append(deflated);
        bomb.last().sharesLocalOf = 0;
    }
    sets.append({"overlapping", bomb});
    ZipEntry otherLocal = stored;
    otherLocal.localName = QByteArray("App.app/Info.plisT");
    sets.append({"local-name-differs", {otherLocal}});

    QList<std::pair<QString, QByteArray>> seeds;
    for (const auto& [name, entries] : std::as_const(sets))
        seeds.append({name, zipBytes(entries)});
    QByteArray padded = zipBytes({folder, stored});
    // Pads to the next multiple of 10240 bytes: a 300-byte archive gets 9940 zeros. An archive
    // already a multiple gets a full 10240, since the remainder is then 0.
    seeds.append({"zero-padded", padded + QByteArray(10240 - padded.size() % 10240, '\0')});
    // The same stored-file archive, with zip64 end records added by withZip64EndRecords.
    seeds.append({"zip64", withZip64EndRecords(zipBytes({stored}))});
    return seeds;
}
