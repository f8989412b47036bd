#pragma once

// What the decision and the hand-over of UpgradeToolThread::run share.

#include "UpgradeToolThread.h"

#include <QString>

struct UpgradeToolThread::RunState
{
    QString mainFolder;
    QString runFile;
    QString runId;
    QString exeFilePath;
    QString mainExeFilePath;
    QString toUpgradePath;
    QString upgradeFileVersion;
    bool isToUpgradeTool = false;
    bool upgradePerformed = false;
    bool isDecodeVideo = false;
    // Start-up accepted the downloaded archive and moved its content, the upgrade's Salvix
    // Setup program among it, into the "Upgrade" folder.
    bool upgradeProgramAccepted = false;
};

namespace UpgradeToolThreadPrivate {

// Where the upgrade archive holds its Salvix Setup program, and where it is unpacked to.
extern const QString kUpgradeProgram;

// Paths compare in native separators, ignoring case.
bool samePath(const QString& a, const QString& b);

} // namespace UpgradeToolThreadPrivate
