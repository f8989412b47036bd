#pragma once

#include <QString>
#include <QStringList>

// A fresh private folder (mode 0700) in the per-user folder, into which start-up unpacks
// a downloaded upgrade archive before anything in it is trusted. The folder goes, with
// whatever it still holds, when the object goes.
class UpgradeStaging
{
public:
    UpgradeStaging();
    ~UpgradeStaging();

    UpgradeStaging(const UpgradeStaging&) = delete;
    UpgradeStaging& operator=(const UpgradeStaging&) = delete;

    bool isValid() const { return valid; }
    QString path() const { return stagingPath; }

    // Moves every staged entry into the open folder, except those named in skip. False
    // when an entry cannot be moved.
    bool moveContentInto(int folder, const QStringList& skip);

private:
    QString stagingPath;
    bool valid = false;
};

// Removes everything in the open folder but the entries named in keep, never following
// a link. False when an entry stays.
bool removeEntriesExcept(int folder, const QStringList& keep);
