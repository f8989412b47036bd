/*
 * Reads the version string of the running bundle or of another bundle's property list, and
 * compares two dotted versions part by part. The running program asks the main bundle for the
 * short version string, then for the bundle version, and only then reads Info.plist one folder
 * above its executable folder. Another program's version comes from the plist path it is given. A
 * property list is read from a size-capped regular file, and its version is kept only when it is
 * dotted digits.
 */
#include "Versions.h"

#include "PropertyList.h"
#include "RegularFile.h"

#include <CoreFoundation/CoreFoundation.h>

#include <QBuffer>
#include <QCoreApplication>
#include <QDebug>
#include <QDir>
#include <QFile>
#include <QRegularExpression>

namespace {

// A property list is a few KiB; one of more is not read, so that what it says cannot
// take the memory.
constexpr qint64 kMaxPropertyListBytes = 1024 * 1024;
constexpr qsizetype kMaxVersionBytes = 64;

// Dotted digits of at most 64 bytes; anything else is no version that can be read.
bool isReadableVersion(const QString& version)
{
    static const QRegularExpression digitsAndDots(QStringLiteral("^[0-9.]+$"));
    return version.size() <= kMaxVersionBytes && digitsAndDots.match(version).hasMatch();
}

// Leaves version untouched unless the plist parses and its version, short string first, passes
// isReadableVersion. Callers clear version beforehand, so a failure yields an empty string.
void readPlistVersion(const QString& path, QString& version)
{
    QByteArray content = readSmallRegularFile(path, kMaxPropertyListBytes);
    QBuffer buffer(&content);
    QVariantMap plist;
    if (!buffer.open(QIODevice::ReadOnly) || !PropertyList::read(buffer, plist))
        return;
    QString found = plist.value(QStringLiteral("CFBundleShortVersionString")).toString();
    if (found.isEmpty())
        found = plist.value(QStringLiteral("CFBundleVersion")).toString();
    if (isReadableVersion(found))
        version = found;
}

bool mainBundleString(CFStringRef key, QString& version)
{
    CFBundleRef bundle = CFBundleGetMainBundle();
    if (!bundle)
        return false;
    CFTypeRef value = CFBundleGetValueForInfoDictionaryKey(bundle, key);
    if (!value || CFGetTypeID(value) != CFStringGetTypeID())
        return false;
    // CFStringGetCString fails when the string and its terminator do not fit in 64 bytes, so a
    // longer value counts as absent and the next key or the plist is tried.
    char buffer[64] = {};
    if (!CFStringGetCString(static_cast<CFStringRef>(value), buffer, sizeof(buffer), kCFStringEncodingUTF8))
        return false;
    version = QString::fromUtf8(buffer);
    return true;
}

} // namespace

void getOtherFileVersion(const QString& plistPath, QString& version)
{
    version.clear();
    if (plistPath.isEmpty())
        return;
    const QString path = QDir::cleanPath(plistPath);
    if (!QFile::exists(path))
        return;
    readPlistVersion(path, version);
}

void getCurFileVersion(QString& version)
{
    version.clear();
    if (mainBundleString(CFSTR("CFBundleShortVersionString"), version))
        return;
    if (mainBundleString(CFSTR("CFBundleVersion"), version))
        return;
    const QString path = QDir::cleanPath(QCoreApplication::applicationDirPath() + QStringLiteral("/../Info.plist"));
    if (QFile::exists(path))
        readPlistVersion(path, version);
    else
        qWarning() << "Info.plist not found at:" << path;
}

bool checkCompareFileNewVersion(QString& first, QString& second)
{
    QList<QString> firstParts = first.split(QLatin1Char('.'), Qt::KeepEmptyParts);
    QList<QString> secondParts = second.split(QLatin1Char('.'), Qt::KeepEmptyParts);
    return checkCompareFileNewVersion(firstParts, secondParts);
}

// Lists of unequal length are never compared part by part: the result is true only when first is
// empty and second is not, so "1.2" against "1.2.1" is false. Parts are read with toInt, so a
// non-number counts as 0. "1.2.3" against "1.10.0" gives true at the second part, since 10 > 2,
// and equal versions give false.
bool checkCompareFileNewVersion(QList<QString>& first, QList<QString>& second)
{
    if (first.size() != second.size())
        return first.isEmpty() && !second.isEmpty();
    for (int i = 0; i < first.size(); ++i) {
        const int a = first.at(i).toInt();
        const int b = second.at(i).toInt();
        if (b > a)
            return true;
        if (b < a)
            return false;
    }
    return false;
}
