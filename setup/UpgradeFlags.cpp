#include "UpgradeFlags.h"

#include "ArchiveExtraction.h"
#include "DownloadedUpgrade.h"
#include "GlobalConfig.h"
#include "Locations.h"
#include "PlatformProbes.h"
#include "QuilmLog.h"
#include "UpgradeStaging.h"
#include "Versions.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>

#include <optional>

static QuilmLogging::Logger& logger = QuilmLogging::Logger::instance();

namespace {

bool samePathIgnoringCase(const QString& a, const QString& b)
{
    return QString::compare(QDir::toNativeSeparators(a), QDir::toNativeSeparators(b), Qt::CaseInsensitive) == 0;
}

// Case (a): the running program is the archive itself.
bool acceptRunningArchive(const DownloadedUpgrade& download)
{
    QString mainToolVersion;
    getOtherFileVersion(getMainInfoPList(), mainToolVersion);
    QString patchToolVersion = QCoreApplication::applicationVersion();
    QLOG_INFO() << "[main] run if (!toUpgradePath.isEmpty() && QFile::exists(toUpgradePath)) patchToolVersion:"
                << patchToolVersion << "mainToolVersion:" << mainToolVersion;
    return !patchToolVersion.isEmpty() && download.digestMatches()
           && checkCompareFileNewVersion(mainToolVersion, patchToolVersion);
}

// The archive and its check file, the two entries of the upgrade folder that Salvix
// leaves there; the rest of the folder is what start-up unpacked.
QStringList downloadedFiles(const QString& toUpgradePath)
{
    return {QFileInfo(toUpgradePath).fileName(), QFileInfo(checkFilePathFor(toUpgradePath)).fileName()};
}

// Unpacks the opened archive into the staging folder and reads there the version of the
// bundle it holds (empty when it holds none). False when nothing was unpacked.
bool unpackIntoStaging(const DownloadedUpgrade& download, const QString& toUpgradePath, const UpgradeStaging& staging,
                       QString& upgradeFileVersion)
{
    if (!staging.isValid()) {
        QLOG_ERROR() << "[main] cannot make a private folder to unpack the upgrade file in:" << staging.path();
        return false;
    }
    if (!extractZipToPath(download.archive(), toUpgradePath, staging.path()))
        return false;
    getOtherFileVersion(staging.path() + QStringLiteral("/Salvix Setup.app/Contents/Info.plist"), upgradeFileVersion);
    return true;
}

// Case (b): the archive holds a Salvix Setup bundle newer than both programs. Its digest
// comes first, over the descriptor that is then unpacked, so nothing of an archive that
// fails it is written and what was checked is what is unpacked. It is unpacked into a
// private folder of its own and judged there; only an accepted archive's content then
// takes the place of everything else in the upgrade folder, and the archive is
// accepted only once it has.
bool acceptDownloadedArchive(const DownloadedUpgrade& download, const QString& toUpgradePath)
{
    const bool digestMatches = download.digestMatches();
    std::optional<UpgradeStaging> staging;
    QString upgradeFileVersion;
    bool unpacked = false;
    if (digestMatches) {
        staging.emplace();
        unpacked = unpackIntoStaging(download, toUpgradePath, *staging, upgradeFileVersion);
    }
    QString mainToolVersion;
    getOtherFileVersion(getMainInfoPList(), mainToolVersion);
    QString patchToolVersion = QCoreApplication::applicationVersion();
    QLOG_INFO() << "[main] run if (!toUpgradePath.isEmpty() && QFile::exists(toUpgradePath)) check file versions, "
                   "upgradeFileVersion:"
                << upgradeFileVersion << "patchToolVersion:" << patchToolVersion
                << "mainToolVersion:" << mainToolVersion;
    bool accepted = !upgradeFileVersion.isEmpty() && digestMatches
                    && checkCompareFileNewVersion(mainToolVersion, upgradeFileVersion)
                    && checkCompareFileNewVersion(patchToolVersion, upgradeFileVersion);

    const QStringList downloaded = downloadedFiles(toUpgradePath);
    if (!removeEntriesExcept(download.folder(), downloaded)) {
        QLOG_ERROR() << "[main] cannot clear the upgrade folder of earlier content:" << getUpgradeFolder();
        accepted = false;
    } else if (accepted && !staging->moveContentInto(download.folder(), downloaded)) {
        QLOG_ERROR() << "[main] cannot move the upgrade file's content into" << getUpgradeFolder();
        accepted = false;
    }
    if (unpacked && !accepted) {
        QLOG_INFO() << "[main] invalid upgrade file, its unpacked content is removed:" << staging->path();
    }
    return accepted;
}

// Step 2 of the decision, for an archive that is there: accepted, it stays for the
// worker; rejected, it goes. A download that is not this user's own, or that others may
// change, counts as none. Returns isToUpgradeTool.
bool judgeArchive(QString& toUpgradePath, const QFileInfo& fileInfo1)
{
    const DownloadedUpgrade download(toUpgradePath);
    if (!download.untrustedPath().isEmpty()) {
        QLOG_WARN() << "[main] upgrade file not used, not this user's own or writable by others:"
                    << download.untrustedPath();
        toUpgradePath.clear();
        return false;
    }

    bool isToUpgradeTool = false;
    const bool runningArchive = samePathIgnoringCase(fileInfo1.filePath(), toUpgradePath);
    const bool accepted =
        runningArchive ? acceptRunningArchive(download) : acceptDownloadedArchive(download, toUpgradePath);
    if (!accepted) {
        download.removeArchive();
        toUpgradePath.clear();
        if (runningArchive)
            QLOG_INFO() << "[main] if (!toUpgradePath.isEmpty() && QFile::exists(toUpgradePath)) find invalid "
                           "upgrade file, and remove it";
        else
            QLOG_INFO() << "[main] if (!toUpgradePath.isEmpty() && QFile::exists(toUpgradePath)) invalid upgrade "
                           "file, and remove it";
    } else {
        gConfig.possible_patch_tool_to_upgrade = true;
        const QFileInfo fileInfo2(toUpgradePath);
        isToUpgradeTool = fileInfo1.absoluteFilePath() == fileInfo2.absoluteFilePath();
        const char* text =
            runningArchive
                ? "[main] if (!toUpgradePath.isEmpty() && QFile::exists(toUpgradePath)) isToUpgradeTool regard as:"
                : "[main] if (!toUpgradePath.isEmpty() && QFile::exists(toUpgradePath)) isToUpgradeTool set as:";
        QLOG_INFO() << text << isToUpgradeTool
                    << ", and fileInfo1.absoluteFilePath() = " << fileInfo1.absoluteFilePath()
                    << ", and fileInfo2.absoluteFilePath() = " << fileInfo2.absoluteFilePath();
    }
    QLOG_INFO() << "[main] if (!toUpgradePath.isEmpty() && QFile::exists(toUpgradePath)) end, and isToUpgradeTool:"
                << isToUpgradeTool;
    return isToUpgradeTool;
}

} // namespace

bool decideUpgradeFlags(QString& toUpgradePath, const QFileInfo& fileInfo1, const QString& mainToolPath, int argc,
                        char** argv)
{
    QLOG_INFO() << "[main] toUpgradePath:" << toUpgradePath
                << ", and isExist(toUpgradePath):" << QFile::exists(toUpgradePath);
    const bool isToUpgradeTool =
        !toUpgradePath.isEmpty() && QFile::exists(toUpgradePath) && judgeArchive(toUpgradePath, fileInfo1);

    QLOG_INFO() << "[main] main function called, and gConfig.is_upgrade_tool:" << gConfig.is_upgrade_tool;

    if (toUpgradePath.isEmpty() || !QFile::exists(toUpgradePath) || isToUpgradeTool) {
        QString mainToolVersion;
        getOtherFileVersion(getMainInfoPList(), mainToolVersion);
        QList<QString> installedParts = mainToolVersion.split(QLatin1Char('.'), Qt::KeepEmptyParts);
        QList<QString> runningParts =
            QCoreApplication::applicationVersion().split(QLatin1Char('.'), Qt::KeepEmptyParts);

        if (!QFile::exists(QDir::toNativeSeparators(mainToolPath))) {
            QLOG_INFO() << "[main] gConfig.is_upgrade_tool set as false, and isToUpgradeTool:" << isToUpgradeTool;
        } else if (isToUpgradeTool && installedParts.size() == runningParts.size()
                   && checkCompareFileNewVersion(installedParts, runningParts)) {
            const bool differ = !samePathIgnoringCase(fileInfo1.absoluteFilePath(), mainToolPath);
            const bool forced =
                differ && argc >= 3 && QString::fromUtf8(argv[2]) == QLatin1String("force_upgrade_tool");
            if (!differ || forced) {
                gConfig.force_upgrade_tool = forced;
                QLOG_INFO() << "[main] gConfig.is_upgrade_tool set as true, and isToUpgradeTool:" << true;
                gConfig.is_upgrade_tool = true;
            } else {
                gConfig.to_upgrade_reminder = true;
            }
        }
    }
    return isToUpgradeTool;
}
