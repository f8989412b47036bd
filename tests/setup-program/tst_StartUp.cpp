// Start-up steps of Salvix Setup in process: the launch source, the language, the style
// sheet, the upgrade question and the window's place.

#include "GlobalConfig.h"
#include "Locations.h"
#include "Sandbox.h"
#include "StartUp.h"
#include "Themes.h"
#include "TitleSingleDialog.h"

#include <QApplication>
#include <QLabel>
#include <QProcess>
#include <QPushButton>
#include <QRegularExpression>
#include <QSettings>
#include <QTest>
#include <QTimer>

namespace {

// Opens a new QSettings on the file for each call and returns the key's value, or a null QVariant
// when the key is absent.
QVariant iniValue(const QString& file, const QString& key)
{
    return QSettings(file, QSettings::IniFormat).value(key);
}

// The environment of a start with these locale variables ("NAME=value") and no others.
QProcessEnvironment localeEnvironment(const QStringList& variables)
{
    // Start from the inherited environment but drop LANG, LANGUAGE and every LC_ variable, so only
    // the listed variables decide the locale; an inherited LC_ALL, for one, would otherwise
    // outrank the LANG a row sets.
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    for (const QString& name : env.keys()) {
        if (name == "LANG" || name == "LANGUAGE" || name.startsWith("LC_"))
            env.remove(name);
    }
    for (const QString& variable : variables)
        env.insert(variable.section('=', 0, 0), variable.section('=', 1));
    return env;
}

} // namespace

class TestStartUp : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void launchSource_data();
    void launchSource();
    void language_data();
    void language();
    void styleSheet_data();
    void styleSheet();
    void upgradeQuestion_data();
    void upgradeQuestion();
    void centredPosition_data();
    void centredPosition();
};

void TestStartUp::init()
{
    // Reset the shared configuration before each test, so a theme, language or declined flag set
    // by one row cannot carry into the next.
    gConfig = GlobalConfig();
}

void TestStartUp::launchSource_data()
{
    // The path as the previous start logged it; an empty one means no launch log at all.
    QTest::addColumn<QString>("logged");
    // Whether recordLaunchSource is expected to replace the seeded "earlier" value with the logged
    // path.
    QTest::addColumn<bool>("stored");

    QTest::newRow("another place") << QStringLiteral("/Users/x/Downloads/Salvix Setup.app/Contents/MacOS/Salvix Setup")
                                   << true;
    // These placeholders are swapped for real paths inside the test, because those paths come from
    // the Locations functions.
    QTest::newRow("the installed Salvix") << QStringLiteral("@MAIN@") << false;
    QTest::newRow("the upgrade archive") << QStringLiteral("@UPGRADE@") << false;
    // Comparison is case-sensitive: a path that differs from the installed one only in letter case
    // counts as another place and is stored.
    QTest::newRow("the installed Salvix in other letter case") << QStringLiteral("@MAIN_UPPER@") << true;
    QTest::newRow("no launch log") << QString() << false;
}

void TestStartUp::launchSource()
{
    QFETCH(QString, logged);
    QFETCH(bool, stored);
    Sandbox box;
    const QString settings = getAppSupportFolder() + "/smart.ini";
    // Seed a known value, so a row that stores nothing can be told apart from one that stores a
    // path.
    QSettings(settings, QSettings::IniFormat).setValue("Tool/LaunchSourceName", "earlier");

    logged.replace("@MAIN@", getMainToolPath())
        .replace("@UPGRADE@", getToUpgradeFilePath())
        .replace("@MAIN_UPPER@", getMainToolPath().toUpper());
    // With an empty path no log file is written, and the stored value must stay "earlier".
    if (!logged.isEmpty()) {
        // The first line as the logger writes it, then a later line.
        QVERIFY(Sandbox::write(getLaunchLogPath(), "INFO  2024-01-31T09:05:07.123 [main] run from path: \""
                                                       + logged.toUtf8()
                                                       + "\" \nINFO  2024-01-31T09:05:07.200 [main] other \n"));
    }

    recordLaunchSource(settings);
    QCOMPARE(iniValue(settings, "Tool/LaunchSourceName").toString(), stored ? logged : QStringLiteral("earlier"));
}

void TestStartUp::language_data()
{
    QTest::addColumn<QStringList>("locale"); // the locale variables the program starts with
    QTest::addColumn<QVariant>("authorize"); // null: the key is absent
    QTest::addColumn<int>("expected");
    QTest::addColumn<QVariant>("written"); // null: "Tool/LanguageType" stays as it was

    // A null QVariant marks both "key not written" in the authorize column and "value unchanged"
    // in the written column.
    const QVariant absent;
    const QStringList english{"LANG=en_US.UTF-8"};
    const QStringList simplified{"LANG=zh_CN.UTF-8"};
    const QStringList traditional{"LANG=zh_TW.UTF-8"};
    // Detected numbers: English and any other language give 2, Simplified Chinese (zh_CN, zh_SG)
    // gives 0, and Traditional Chinese (zh_TW, zh_HK) gives 1.
    QTest::newRow("English") << english << absent << 2 << QVariant("2");
    QTest::newRow("no language") << QStringList{"LANG=C"} << absent << 2 << QVariant("2");
    QTest::newRow("Simplified Chinese") << simplified << absent << 0 << QVariant("0");
    QTest::newRow("Singapore, Simplified") << QStringList{"LANG=zh_SG.UTF-8"} << absent << 0 << QVariant("0");
    QTest::newRow("Traditional Chinese") << traditional << absent << 1 << QVariant("1");
    QTest::newRow("Hong Kong, Traditional") << QStringList{"LANG=zh_HK.UTF-8"} << absent << 1 << QVariant("1");
    // LANGUAGE outranks LANG, and LC_ALL outranks both, so each of these rows expects the language
    // of the higher variable.
    QTest::newRow("LANGUAGE before LANG")
        << QStringList{"LANG=en_US.UTF-8", "LANGUAGE=zh_TW:en"} << absent << 1 << QVariant("1");
    QTest::newRow("LC_ALL before LANG") << QStringList{"LANG=zh_CN.UTF-8", "LC_ALL=en_US.UTF-8"} << absent << 2
                                        << QVariant("2");
    // Only an Authorize value of exactly "1" skips detection and keeps the seeded "1". A leading
    // blank, a word or "0" all detect and write.
    QTest::newRow("authorized: no detection") << english << QVariant("1") << 1 << absent;
    QTest::newRow("authorize with a blank") << english << QVariant(" 1") << 2 << QVariant("2");
    QTest::newRow("authorize as a word") << simplified << QVariant("yes") << 0 << QVariant("0");
    QTest::newRow("authorize 0") << traditional << QVariant("0") << 1 << QVariant("1");
}

void TestStartUp::language()
{
    QFETCH(QStringList, locale);
    QFETCH(QVariant, authorize);
    QFETCH(int, expected);
    QFETCH(QVariant, written);
    Sandbox box;
    const QString settings = getAppSupportFolder() + "/smart.ini";
    {
        // The scope closes before the helper starts, so this QSettings is destroyed and its values
        // are on disk when the helper reads the file.
        QSettings ini(settings, QSettings::IniFormat);
        ini.setValue("Tool/LanguageType", "1");
        if (!authorize.isNull())
            ini.setValue("Tool/Authorize", authorize);
    }
    // Qt reads the system locale once per process.
    QProcess detection;
    detection.setProcessEnvironment(localeEnvironment(locale));
    // The helper runs with the settings path as its argument and prints the detected language
    // number, which is read back below.
    detection.start(QStringLiteral(LANGUAGE_HELPER), {settings});
    QVERIFY(detection.waitForFinished(30000));
    QCOMPARE(detection.exitCode(), 0);

    // Standard output is trimmed of the line end before it is parsed as a number.
    QCOMPARE(detection.readAllStandardOutput().trimmed().toInt(), expected);
    QCOMPARE(iniValue(settings, "Tool/LanguageType").toString(),
             written.isNull() ? QStringLiteral("1") : written.toString());
}

void TestStartUp::styleSheet_data()
{
    QTest::addColumn<int>("theme");
    QTest::addColumn<int>("is4k");
    QTest::addColumn<QString>("resource");

    // Theme 0 is light, 1 is golden and 2 is dark. An unknown theme number falls back to golden.
    QTest::newRow("light") << 0 << 0 << ":/resources/qss/lightStyle.qss";
    QTest::newRow("golden") << 1 << 0 << ":/resources/qss/goldenStyle.qss";
    QTest::newRow("dark") << 2 << 0 << ":/resources/qss/darkStyle.qss";
    // The table numbers its themes from 0: its size is a number no theme has.
    QTest::newRow("no such theme") << int(themes().size()) << 0 << ":/resources/qss/goldenStyle.qss";
    // Any layout value other than 0 selects the 4K sheet: the value 3 in the last row gives the
    // golden 4K sheet as 1 does.
    QTest::newRow("light 4K") << 0 << 1 << ":/resources/qss/lightStyle4K.qss";
    QTest::newRow("golden 4K") << 1 << 1 << ":/resources/qss/goldenStyle4K.qss";
    QTest::newRow("dark 4K") << 2 << 1 << ":/resources/qss/darkStyle4K.qss";
    QTest::newRow("golden, any other layout value") << 1 << 3 << ":/resources/qss/goldenStyle4K.qss";
}

void TestStartUp::styleSheet()
{
    QFETCH(int, theme);
    QFETCH(int, is4k);
    QFETCH(QString, resource);
    QCOMPARE(styleSheetResource(theme, is4k), resource);

    // The installed sheet: the resource with every run of white space made one line end.
    QFile file(resource);
    QVERIFY(file.open(QIODevice::ReadOnly));
    QString expected = QString::fromUtf8(file.readAll());
    // Strip leading white space, then turn each run into one line end: "a {\n  color: red;\n}"
    // becomes "a\n{\ncolor:\nred;\n}".
    expected.remove(QRegularExpression(QStringLiteral("^\\s+")));
    expected.replace(QRegularExpression(QStringLiteral("\\s+")), QStringLiteral("\n"));
    // Checks the resource was read with real content, so an empty or near-empty sheet cannot make
    // the comparison pass.
    QVERIFY(expected.count('\n') > 10);

    // Clear first so a sheet left from an earlier row cannot match, and clear again afterwards so
    // later tests start unstyled.
    qApp->setStyleSheet(QString());
    gConfig.theme_type = theme;
    gConfig.is_4k_screen = is4k;
    applyStyleSheet();
    QCOMPARE(qApp->styleSheet(), expected);
    qApp->setStyleSheet(QString());
}

void TestStartUp::upgradeQuestion_data()
{
    QTest::addColumn<int>("language");
    QTest::addColumn<bool>("confirm");
    QTest::addColumn<QString>("question");
    QTest::addColumn<QString>("yes");
    QTest::addColumn<QString>("no");

    const QString simplified = QStringLiteral("新版本安装包已下载，是否立即升级工具？");
    const QString traditional = QStringLiteral("新版本安裝包已下載，是否立即更新軟體？");
    const QString english = QStringLiteral("The new version has been downloaded. Upgrade now?");
    // Both Chinese languages share the same button labels; only English uses Yes and No.
    QTest::newRow("Simplified Chinese, yes") << 0 << true << simplified << "是"
                                             << "否";
    QTest::newRow("Traditional Chinese, no") << 1 << false << traditional << "是"
                                             << "否";
    QTest::newRow("English, yes") << 2 << true << english << "Yes"
                                  << "No";
    QTest::newRow("English, no") << 2 << false << english << "Yes"
                                 << "No";
}

void TestStartUp::upgradeQuestion()
{
    QFETCH(int, language);
    QFETCH(bool, confirm);
    QFETCH(QString, question);
    QFETCH(QString, yes);
    QFETCH(QString, no);
    Sandbox box;
    const QString settings = getAppSupportFolder() + "/smart.ini";
    // The reminder flag starts at "0" and must read "1" after the question, whichever answer is
    // given.
    QSettings(settings, QSettings::IniFormat).setValue("Tool/AlreadyUpgradeReminder", "0");
    gConfig.language_type = language;

    // Answers once the dialog is on screen, as a user would, with a click.
    QString shownQuestion, shownYes, shownNo;
    QTimer answer;
    answer.setInterval(20);
    // askUpgradeQuestion returns only after the dialog is answered, so the answer comes from this
    // timer; it polls every 20 ms from the event loop that keeps running while the dialog waits.
    connect(&answer, &QTimer::timeout, this, [&] {
        for (QWidget* widget : QApplication::topLevelWidgets()) {
            auto* dialog = qobject_cast<TitleSingleDialog*>(widget);
            if (!dialog || !dialog->isVisible())
                continue;
            // Stop before clicking, so a later tick cannot find the dialog again and answer twice.
            answer.stop();
            // The dialog's widgets are found by these object names.
            shownQuestion = dialog->findChild<QLabel*>("label_title")->text();
            auto* yesButton = dialog->findChild<QPushButton*>("btnMenu_confirm");
            auto* noButton = dialog->findChild<QPushButton*>("btnMenu_cancel");
            shownYes = yesButton->text();
            shownNo = noButton->text();
            QTest::mouseClick(confirm ? yesButton : noButton, Qt::LeftButton);
        }
    });
    answer.start();

    askUpgradeQuestion(settings);

    QCOMPARE(shownQuestion, question);
    QCOMPARE(shownYes, yes);
    QCOMPARE(shownNo, no);
    // Declining is recorded as the inverse of the click: the no button sets the flag and the yes
    // button clears it.
    QCOMPARE(gConfig.upgrade_reminder_declined, !confirm);
    QCOMPARE(iniValue(settings, "Tool/AlreadyUpgradeReminder").toString(), QStringLiteral("1"));
}

void TestStartUp::centredPosition_data()
{
    QTest::addColumn<QSize>("screen");
    QTest::addColumn<QSize>("window");
    QTest::addColumn<QPoint>("expected");

    // Each coordinate is half the leftover space: (1280-600)/2 = 340 and (1024-220)/2 = 402.
    QTest::newRow("normal window") << QSize(1280, 1024) << QSize(600, 220) << QPoint(340, 402);
    // Odd differences round down: 681/2 = 340 and 803/2 = 401.
    QTest::newRow("odd difference") << QSize(1281, 1023) << QSize(600, 220) << QPoint(340, 401);
    // A negative difference truncates toward zero: -201/2 = -100, and (800-440)/2 = 180.
    QTest::newRow("wider than the screen") << QSize(1000, 800) << QSize(1201, 440) << QPoint(-100, 180);
}

void TestStartUp::centredPosition()
{
    QFETCH(QSize, screen);
    QFETCH(QSize, window);
    QFETCH(QPoint, expected);
    // The leading :: selects the free function rather than this test slot, which has the same
    // name.
    QCOMPARE(::centredPosition(screen, window), expected);
}

// Creates the application object that the dialog and style sheet tests need, then runs every slot.
QTEST_MAIN(TestStartUp)
#include "tst_StartUp.moc"
