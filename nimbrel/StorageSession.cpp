#include "StorageSession_p.h"

#include "QuilmLog.h"
#include "RegularFile.h"
#include "StorageJob_p.h"

#include <alibabacloud/oss/OssClient.h>

#include <algorithm>

namespace Nimbrel {

namespace {

const int64_t maxConfigSize = 1024 * 1024;

} // namespace

StorageSession::StorageSession() = default;

StorageSession::~StorageSession()
{
    if (job)
        job->detach();
    // The client goes before its credentials.
    ossClient.reset();
    credentials.reset();
}

bool StorageSession::readConfig(const std::string& configFileName, const ConfigFailureTexts& texts,
                                const ConfigFailureReport& report)
{
    return reportFailure(loadConfig(configFileName), texts, report);
}

bool StorageSession::readClientConfig(const std::string& configFileName, const ConfigFailureTexts& texts,
                                      const ConfigFailureReport& report)
{
    ConfigResult result = loadConfig(configFileName);
    if (result == ConfigRead && !accountFitsClient())
        result = ConfigParseFailed;
    return reportFailure(result, texts, report);
}

StorageSession::ConfigResult StorageSession::loadConfig(const std::string& configFileName)
{
    ConfigResult result = decodeConfig(configFileName);
    if (result == ConfigRead && !parseConfig())
        result = ConfigParseFailed;
    return result;
}

bool StorageSession::reportFailure(ConfigResult result, const ConfigFailureTexts& texts,
                                   const ConfigFailureReport& report)
{
    const ConfigFailureTexts::Text* failure = nullptr;
    switch (result) {
    case ConfigRead: return true;
    case ConfigPathEmpty: failure = &texts.pathEmpty; break;
    case ConfigDecodeFailed: failure = &texts.decodeFailed; break;
    case ConfigParseFailed: failure = &texts.parseFailed; break;
    }
    QLOG_ERROR() << failure->logLine.c_str();
    report(result, failure->message);
    return false;
}

StorageSession::ConfigResult StorageSession::decodeConfig(const std::string& configFileName)
{
    if (configFileName.empty())
        return ConfigPathEmpty;
    unsigned char key[16];
    std::copy(std::begin(NIMBREL_CONFIG_KEY), std::begin(NIMBREL_CONFIG_KEY) + 16, key);
    // Read without blocking and only from a regular file, so a named pipe
    // fails at once; four account lines take far less than the limit.
    std::string cipherText;
    if (!RegularFile::readAll(configFileName, maxConfigSize, cipherText) || cipherText.empty()
        || cipherText.size() % 16 != 0)
        return ConfigDecodeFailed;
    if (aes.AesDecode(reinterpret_cast<unsigned char*>(&cipherText[0]), static_cast<int>(cipherText.size()), key, 16)
            != 0
        || !aes.decodeOutput)
        return ConfigDecodeFailed;
    configText = reinterpret_cast<const char*>(aes.decodeOutput.get());
    return ConfigRead;
}

bool StorageSession::parseConfig()
{
    return ConfigFileParser().ParseOssLoginInfo(configText, loginInfo);
}

// The parser keeps a line's carriage return as part of its value, so a file
// with CRLF line ends gives values that name no host, bucket or key: every
// request would fail as the service's or the transport's fault.
bool StorageSession::accountFitsClient() const
{
    for (const std::string* value :
         {&loginInfo.host, &loginInfo.bucket, &loginInfo.accessId, &loginInfo.accessSecret}) {
        if (std::any_of(value->begin(), value->end(), [](unsigned char c) { return c < 0x20 || c == 0x7F; }))
            return false;
    }
    return true;
}

AlibabaCloud::OSS::OssClient* StorageSession::makeClient(StorageJob& storageJob)
{
    using namespace AlibabaCloud::OSS;
    ClientConfiguration configuration;
    credentials = std::make_shared<SimpleCredentialsProvider>(loginInfo.accessId, loginInfo.accessSecret, "");
    ossClient = std::make_unique<OssClient>(loginInfo.host, credentials, configuration);
    job = &storageJob;
    return ossClient.get();
}

} // namespace Nimbrel
