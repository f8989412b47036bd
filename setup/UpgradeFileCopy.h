#pragma once

#include <QString>

// Replaces an earlier Salvix Setup at target (an absolute path to a regular file named
// "Salvix Setup" in a "<name>.app/Contents/MacOS" folder, neither the installed Salvix
// nor source) by a copy of source with mode 0755, written beside it and renamed into
// place, keeping "<source>_bak" as a backup until then. Folders of this user that are
// read-only are made writable for that and given their mode back. Any other target is
// left alone with a warning; a replacement that cannot be made is logged as an error
// with the target and the reason. Neither string is changed.
void copyToUpgradeFileToPatchTool(QString& target, QString& source);
