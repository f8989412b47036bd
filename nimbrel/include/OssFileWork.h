#pragma once

#include "NimbrelExport.h"

#include <QString>
#include <QThread>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace Nimbrel {

class OssFileWorkPrivate;

// Lists a remote directory page by page, looks up one object, or deletes
// objects by name, one job at a time on its own thread.
class NIMBREL_EXPORT OssFileWork : public QThread
{
    Q_OBJECT

public:
    enum OssErrorCode {
        OssServiceError = 1,
        FileOperationError = 4,
        ConfigFileError = 5,
        OpenSourceFileError = 6,
        OpenDestFileError = 7,
        InvalidParameter = 8
    };

    enum WorkType { None = -1, ListFiles = 0, ListFileInfo = 1, RemoveFiles = 2 };

    struct OssFileInfo
    {
        std::string fileName;
        std::string lastModified;
        int64_t fileSize = 0;
    };

    OssFileWork();
    // Asks a running job to end and waits for it.
    ~OssFileWork() override;

    void setConfigFileName(const std::string& configFileName);
    bool startListFiles(const std::string& rootDirName);
    bool startListFileInfo(const std::string& sourceFileName);
    bool startRemoveFiles(const std::vector<std::string>& vectSourceFileNames);
    // Cancels the request in flight and returns once the job has ended (from
    // a slot of the job's own signal: without waiting for it); no signal follows.
    bool stopFileWork();
    // The records of the last list job that has ended, at any time: a job
    // hands its records over as it ends, so a listing that runs meanwhile
    // changes nothing here until then.
    bool getAllFilesInfo(std::vector<OssFileInfo>& filesInfo);

signals:
    void sigFileWorkProgress(int workType, QString sourceFileName, qint64 currentItemIndex, qint64 totalItemCount);
    void sigFileWorkFinished(int workType, QString sourceFileName, qint64 currentItemIndex, qint64 totalItemCount);
    void sigFileWorkFailed(int workType, QString sourceFileName, qint64 currentItemIndex, qint64 totalItemCount,
                           QString errorMessage, OssFileWork::OssErrorCode status);

protected:
    void run() override;

private:
    // Behind a pointer, so that the internals can change without changing this class.
    std::unique_ptr<OssFileWorkPrivate> d;
};

} // namespace Nimbrel

Q_DECLARE_METATYPE(Nimbrel::OssFileWork::OssErrorCode)
