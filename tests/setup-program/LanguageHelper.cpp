// Runs start-up's language detection in a process of its own, so that the system locale
// is read from the environment this process was started with, as at a real start.
//   LanguageHelper SETTINGS    prints language_type after the detection; the settings'
//                              stored language (1) stands for what ReadConfig read
#include "GlobalConfig.h"
#include "StartUp.h"

#include <QCoreApplication>
#include <QTextStream>

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    if (argc != 2)
        return 2;
    gConfig.language_type = 1;
    detectLanguage(QString::fromLocal8Bit(argv[1]));
    QTextStream(stdout) << gConfig.language_type << Qt::endl;
    return 0;
}
