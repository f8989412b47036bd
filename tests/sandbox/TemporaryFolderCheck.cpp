#include "SandboxFolder.h"

#include <QtGlobal>

// Runs as the test program loads, before Qt makes anything in the temporary folder (the
// platform plugin's runtime folder) and before a test makes its first temporary folder,
// so that none of them lands in "/" when TMPDIR names no folder.
static void checkTemporaryFolder()
{
    SandboxFolder::temporaryFolder();
}
Q_CONSTRUCTOR_FUNCTION(checkTemporaryFolder)
