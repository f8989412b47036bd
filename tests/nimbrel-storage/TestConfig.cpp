/*
 * Writes configuration files for the storage tests. Valid ones go through the external tool named
 * by NIMBREL_CONFIG_TOOL, broken ones are written directly, and enciphered ones go through the
 * openssl command. Each writer returns the path, or an empty QString when the process failed,
 * timed out or the file could not be written, so callers test isEmpty().
 */
#include "TestConfig.h"

#include <QFile>
#include <QProcess>

#include <sys/stat.h>

namespace TestConfig {

static QString runTool(const QStringList& arguments, const QString& path)
{
    QProcess tool;
    tool.start(QStringLiteral(NIMBREL_CONFIG_TOOL), arguments);
    // A 10 s timeout, a crash or a nonzero exit all give an empty result, with the tool's stderr
    // in the warning.
    if (!tool.waitForFinished(10000) || tool.exitStatus() != QProcess::NormalExit || tool.exitCode() != 0) {
        qWarning("nimbrel-config failed: %s", tool.readAllStandardError().constData());
        return QString();
    }
    return path;
}

QString writeConfig(const QString& path, const QString& host, const QString& bucket, const QString& accessId,
                    const QString& accessSecret)
{
    // "--name=value", so that a value beginning with "-" stays a value.
    return runTool({QStringLiteral("write"), path, "--host=" + host, "--bucket=" + bucket, "--access-id=" + accessId,
                    "--access-secret=" + accessSecret},
                   path);
}

QString writeUndecodable(const QString& path)
{
    // The 27 bytes of content are not a multiple of 16.
    return writeFile(path, QByteArray("host=h\nbucket=b\naccessId=i\n")) ? path : QString();
}

// Enciphered independently with the library's key, filled up with zero bytes.
static QString writeEnciphered(const QString& path, QByteArray plain)
{
    // This pads with zero bytes to the next multiple of 16, a full 16 when the text is already
    // aligned. The 28 bytes of writeUnparsable's text become 32, which -nopad then leaves as they
    // are.
    plain.append(QByteArray(16 - plain.size() % 16, '\0'));
    QProcess openssl;
    openssl.start(QStringLiteral("openssl"),
                  {QStringLiteral("enc"), QStringLiteral("-aes-128-ecb"), QStringLiteral("-nopad"),
                   QStringLiteral("-K"), QString::fromLatin1(QByteArray("Qe7Tovrin2Wy8Kas").toHex()),
                   QStringLiteral("-out"), path});
    // The plain text goes to openssl on stdin, and closing the write channel lets it finish.
    openssl.write(plain);
    openssl.closeWriteChannel();
    if (!openssl.waitForFinished(10000) || openssl.exitCode() != 0)
        return QString();
    return path;
}

QString writeUnparsable(const QString& path)
{
    return writeEnciphered(path, "just some text\nwithout keys\n");
}

bool writeFaulty(const QString& path, const QString& kind)
{
    if (kind == "undecodable")
        return !writeUndecodable(path).isEmpty();
    if (kind == "unparsable")
        return !writeUnparsable(path).isEmpty();
    if (kind == "crlf")
        return !writeEnciphered(path, "host=127.0.0.1\r\nbucket=nimbrel-test\r\naccessId=NIMBRELTESTKEY01\r\n"
                                      "accessSecret=NimbrelTestSecret0123456789abcdef\r\n")
                    .isEmpty();
    if (kind == "fifo")
        return (!QFile::exists(path) || QFile::remove(path)) && mkfifo(QFile::encodeName(path).constData(), 0600) == 0;
    // Any other kind writes nothing and reports success.
    return true;
}

bool writeFile(const QString& path, const QByteArray& content)
{
    QFile file(path);
    // This is true only when the file opened, was truncated and took every byte.
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(content) == content.size();
}

} // namespace TestConfig
