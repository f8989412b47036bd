#pragma once

#include <QByteArray>
#include <QString>

// A fresh folder of this process's own in the temporary folder (TMPDIR), for one test's
// files. It is checked before anything uses it, and removed whole when the object goes,
// with what tests leave behind in it: names that are not UTF-8, read-only folders, links
// (never followed). A folder that cannot be made ends the test program at once, with a
// message that names TMPDIR, so no test goes on with paths derived from an empty one.
class SandboxFolder
{
public:
    SandboxFolder();
    ~SandboxFolder();

    SandboxFolder(const SandboxFolder&) = delete;
    SandboxFolder& operator=(const SandboxFolder&) = delete;

    // True while the folder is still a real folder (no link) of this user's that no one
    // else may write to.
    bool isValid() const;
    QString path() const { return folder; }
    QString filePath(const QString& name) const { return folder + QLatin1Char('/') + name; }

    // The temporary folder the sandboxes are made in; ends the program when TMPDIR (or
    // /tmp, without one) names no folder.
    static QString temporaryFolder();

private:
    QString parent;
    QString folder;
};
