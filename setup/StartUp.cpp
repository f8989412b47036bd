/*
 * Runs single start-up steps against gConfig and the settings file: it records where the previous
 * setup was started, picks the interface language, installs the style sheet for the theme and
 * screen, and asks about a downloaded upgrade. askUpgradeQuestion words its dialog by
 * gConfig.language_type, so the language that detectLanguage picks shows there only if
 * detectLanguage runs first.
 */
#include "StartUp.h"

#include "GlobalConfig.h"
#include "Locations.h"
#include "PlatformProbes.h"
#include "QuilmLog.h"
#include "Settings.h"
#include "Themes.h"
#include "TitleSingleDialog.h"

#include <QApplication>
#include <QFile>
#include <QStringList>
#include <QTextStream>

static QuilmLogging::Logger& logger = QuilmLogging::Logger::instance();

void recordLaunchSource(const QString& settingsFile)
{
    const QString launchToolPath = getLaunchToolPath();
    // The comparisons are case-sensitive, so a launch path that differs from the installed tool's
    // only in letter case is still recorded.
    if (!launchToolPath.isEmpty() && QString::compare(launchToolPath, getMainToolPath(), Qt::CaseSensitive) != 0
        && QString::compare(launchToolPath, getToUpgradeFilePath(), Qt::CaseSensitive) != 0)
        setIni(settingsFile, QStringLiteral("Tool/LaunchSourceName"), launchToolPath);
}

void detectLanguage(const QString& settingsFile)
{
    if (getIni(settingsFile, QStringLiteral("Tool/Authorize"), QStringLiteral("0")) == QLatin1String("1"))
        return;

    const QString tag = getPrimaryLanguage();
    int language = -1;
    // Tags are matched case-insensitively by prefix: "en-US" gives 2, "zh-Hans-CN" gives 0,
    // "zh-Hant-TW" gives 1, and "zh" alone or "zh-HK" gives none.
    if (!tag.startsWith(QLatin1String("zh"), Qt::CaseInsensitive))
        language = 2;
    else if (tag.startsWith(QLatin1String("zh-Hans"), Qt::CaseInsensitive))
        language = 0;
    else if (tag.startsWith(QLatin1String("zh-Hant"), Qt::CaseInsensitive))
        language = 1;
    // Other Chinese tags (zh-HK) keep the stored language.
    if (language < 0)
        return;
    gConfig.language_type = language;
    setIni(settingsFile, QStringLiteral("Tool/LanguageType"), QString::number(language));
}

QString styleSheetResource(int themeType, int is4kScreen)
{
    // Any nonzero is4kScreen picks the 4K sheet: theme 1 with 1 gives
    // ":/resources/qss/goldenStyle4K.qss", and a number no theme has falls back to golden's
    // sheets.
    const QString layout = is4kScreen == 0 ? QString() : QStringLiteral("4K");
    return QStringLiteral(":/resources/qss/%1Style%2.qss").arg(sheetTheme(themeType).sheetName, layout);
}

void applyStyleSheet()
{
    QFile file(styleSheetResource(gConfig.theme_type, gConfig.is_4k_screen));
    if (!file.open(QIODevice::ReadOnly)) {
        // Only a theme whose sheets the build left out gets here; the windows stay unstyled.
        QLOG_ERROR() << "[main] cannot open the style sheet, no style applied:" << file.fileName();
        return;
    }
    QTextStream stream(&file);
    QStringList words;
    while (!stream.atEnd()) {
        QString word;
        stream >> word;
        words << word;
    }
    qApp->setStyleSheet(words.join(QLatin1Char('\n')));
    file.close();
}

void askUpgradeQuestion(const QString& settingsFile)
{
    // The reminder is stored before the dialog opens, whatever the answer turns out to be.
    setIni(settingsFile, QStringLiteral("Tool/AlreadyUpgradeReminder"), QStringLiteral("1"));

    QString question;
    QString confirm;
    QString cancel;
    // Only 0 and 2 are matched; any other language_type, 1 included, gets the traditional Chinese
    // wording.
    if (gConfig.language_type == 0) {
        question = QStringLiteral("新版本安装包已下载，是否立即升级工具？");
        confirm = QStringLiteral("是");
        cancel = QStringLiteral("否");
    } else if (gConfig.language_type == 2) {
        question = QStringLiteral("The new version has been downloaded. Upgrade now?");
        confirm = QStringLiteral("Yes");
        cancel = QStringLiteral("No");
    } else {
        question = QStringLiteral("新版本安裝包已下載，是否立即更新軟體？");
        confirm = QStringLiteral("是");
        cancel = QStringLiteral("否");
    }

    TitleSingleDialog dialog(nullptr);
    if (dialog.doModalByTopLevel(question, confirm, cancel, true) != 1)
        gConfig.upgrade_reminder_declined = true;
}

QPoint centredPosition(const QSize& screen, const QSize& window)
{
    // Halves are integer and truncated: a 1920x1080 screen and an 800x600 window give (560, 240),
    // and a window larger than the screen gives a negative corner.
    return QPoint((screen.width() - window.width()) / 2, (screen.height() - window.height()) / 2);
}
