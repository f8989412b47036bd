/*
 * Carries out the client's object-storage operations. Each operation builds an HttpRequest
 * (method, headers, body, query parameters) and hands it to send. send checks the bucket and key,
 * signs the request with the provider's credentials and runs it through the CurlTransport, turning
 * local, libcurl and non-2xx results into OssError values. serviceError also learns a clock offset
 * from a RequestTimeTooSkewed answer, and later Date headers use that offset. After a success,
 * each operation parses the XML body or headers into its result and, where enabled, compares the
 * CRC-64 the transport computed with the service's x-oss-hash-crc64ecma header.
 */
#include "OssClientImpl.h"

#include "Crc64.h"
#include "Crypto.h"
#include "HttpDate.h"
#include "MimeType.h"
#include "XmlBodies.h"

#include <curl/curl.h>
#include <strings.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <ctime>
#include <sstream>

namespace AlibabaCloud {
namespace OSS {

namespace {

const char* const kValidateError = "ValidateError";
const char* const kCrcCheckError = "CrcCheckError";
const char* const kParseXmlError = "ParseXMLError";
const char* const kResponseError = "ResponseError";

// Accepts 3 to 63 bytes of lowercase letters, digits and hyphens, with no hyphen at either end:
// "my-bucket" passes, while "-ab" and "AB1" fail.
bool isValidBucketName(const std::string& bucket)
{
    if (bucket.size() < 3 || bucket.size() > 63)
        return false;
    // Each byte is taken as unsigned char, so bytes above 0x7F reach the <cctype> functions as
    // non-negative values, as those functions require.
    for (unsigned char c : bucket) {
        if (!std::islower(c) && !std::isdigit(c) && c != '-')
            return false;
    }
    return bucket.front() != '-' && bucket.back() != '-';
}

// Keys of 1 to 1023 bytes pass unless they begin with '/' or '\\'; nothing else in the key is
// checked here, and url() passes the key through Url::encode.
bool isValidObjectKey(const std::string& key)
{
    return !key.empty() && key.size() <= 1023 && key[0] != '/' && key[0] != '\\';
}

// HTTP's field grammar: a name is a token; a value holds visible characters,
// bytes above 0x7F, blanks and tabs. Anything else, CR and LF above all,
// would end the header line early and let the rest pass as headers of its own.
bool isFieldName(const std::string& name)
{
    // The '\0' test is needed because strchr also matches the string's terminating NUL, so a zero
    // byte in a name would otherwise count as token punctuation.
    return !name.empty() && std::all_of(name.begin(), name.end(), [](unsigned char c) {
        return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z')
               || (c != '\0' && std::strchr("!#$%&'*+-.^_`|~", c) != nullptr);
    });
}

// Tab and every byte from 0x20 up pass, except DEL; bytes 0x80 to 0xFF are accepted, and so is an
// empty value.
bool isFieldValue(const std::string& value)
{
    return std::all_of(value.begin(), value.end(),
                       [](unsigned char c) { return c == '\t' || (c >= 0x20 && c != 0x7F); });
}

// Reports only the first bad header found; a default OssError with an empty Code() means every
// header passed, which is how send tests the result.
OssError headerError(const HeaderCollection& headers)
{
    for (const auto& [name, value] : headers) {
        if (!isFieldName(name))
            return OssError(kValidateError, "A request header name holds a character that HTTP does not allow.");
        if (!isFieldValue(value))
            return OssError(kValidateError, "The value of the request header \"" + name
                                                + "\" holds a character that HTTP does not allow.");
    }
    return OssError();
}

OssError withRequestId(OssError error, const HttpResponse& response)
{
    error.setRequestId(response.header("x-oss-request-id"));
    return error;
}

OssError crcMismatch(const std::string& expected, uint64_t calculated, const HttpResponse& response)
{
    return withRequestId(OssError(kCrcCheckError, "Crc64 validation failed. Expected hash:" + expected
                                                      + " calculated hash:" + std::to_string(calculated)),
                         response);
}

OssError invalidKeyError(const std::string& key)
{
    return OssError(kValidateError, "The object key is invalid: \"" + key + "\".");
}

// strtoull with base 10 yields 0 when the header is absent or not a number, so a missing header
// cannot be told apart from a CRC of 0.
uint64_t crc64Header(const HttpResponse& response)
{
    return std::strtoull(response.header("x-oss-hash-crc64ecma").c_str(), nullptr, 10);
}

// sentCrc64 is the CRC-64 that readBody accumulated over the bytes it actually handed to libcurl.
PutObjectResult putResultOf(const HttpResponse& response)
{
    return PutObjectResult(response.header("ETag"), response.sentCrc64, response.header("x-oss-request-id"));
}

// The parts' CRC-64 joined in the order the completion lists them; false
// when a part was given without its CRC-64.
bool combinedCrc64(PartList parts, uint64_t& crc)
{
    // The parts come in by value, so this sort does not reorder the caller's list; combining only
    // works in the order the object is assembled, which is ascending part number.
    std::sort(parts.begin(), parts.end(), [](const Part& a, const Part& b) { return a.PartNumber() < b.PartNumber(); });
    // Starting at 0 works because combine(0, c, n) returns c unchanged. Parts 1 and 2 thus give
    // combine(combine(0, c1, s1), c2, s2), which is the CRC of part 1 followed by part 2.
    crc = 0;
    for (const Part& part : parts) {
        if (!part.hasCRC64())
            return false;
        // combine shifts the running CRC by the part's length, so Size() must be the exact byte
        // count of the part that was sent.
        crc = Crc64::combine(crc, part.CRC64(), static_cast<uint64_t>(part.Size()));
    }
    return true;
}

// The text lives in memory, so its size is the exact body length and no stream is involved.
void setXmlBody(HttpRequest& http, const std::string& text)
{
    http.bodyText = text;
    http.bodyLength = static_cast<int64_t>(http.bodyText.size());
    http.hasBody = true;
    http.headers["Content-Type"] = "application/xml";
}

} // namespace

OssClientImpl::OssClientImpl(const std::string& endpoint,
                             const std::shared_ptr<CredentialsProvider>& credentialsProvider,
                             const ClientConfiguration& configuration)
    : endpoint_(Url::parseEndpoint(endpoint, configuration.scheme))
    , credentialsProvider_(credentialsProvider)
    , configuration_(configuration)
    , transport_(configuration)
{
}

// The address has one of three forms. A CNAME endpoint carries no bucket at all. An IP endpoint
// puts the bucket first in the path. Any other endpoint puts the bucket in the host. For example,
// key "a/b.txt" with {uploadId: "x"} on a plain host ends in "/a/b.txt?uploadId=x".
std::string OssClientImpl::url(const std::string& bucket, const std::string& key,
                               const ParameterCollection& parameters) const
{
    std::string authority;
    std::string path;
    const std::string encodedKey = Url::encode(key, true);
    if (configuration_.isCname) {
        authority = endpoint_.authority("");
        path = "/" + encodedKey;
    } else if (endpoint_.isIp) {
        // bucket.<ip> is no host name: address the bucket in the path.
        authority = endpoint_.authority("");
        path = "/" + bucket + "/" + encodedKey;
    } else {
        authority = endpoint_.authority(bucket);
        path = "/" + encodedKey;
    }
    std::string query;
    for (const auto& [name, value] : parameters) {
        query += query.empty() ? "?" : "&";
        query += Url::encode(name, false);
        // A parameter with an empty value is written bare, as "?uploads" or "?delete" require.
        if (!value.empty())
            query += "=" + Url::encode(value, false);
    }
    return endpoint_.scheme + "://" + authority + path + query;
}

// Every check runs before the network is touched. The Date header and the security token must be
// in place before stringToSign, because the signature covers them.
OssClientImpl::ResponseOutcome OssClientImpl::send(HttpRequest& request, const std::string& bucket,
                                                   const std::string& key, const ParameterCollection& parameters)
{
    if (!isValidBucketName(bucket))
        return ResponseOutcome(OssError(kValidateError, "The bucket name is invalid: \"" + bucket + "\"."));
    // An empty key means a bucket-level request; listObjects and deleteObjects pass "".
    if (!key.empty() && !isValidObjectKey(key))
        return ResponseOutcome(invalidKeyError(key));
    // The code and message match what setOutcome and the ClientError branch below produce for a
    // transfer cancelled midway (200000 plus CURLE_ABORTED_BY_CALLBACK), so callers see one error
    // for both cases.
    if (disabled_)
        return ResponseOutcome(OssError("ClientError:" + std::to_string(200000 + CURLE_ABORTED_BY_CALLBACK),
                                        std::string(curl_easy_strerror(CURLE_ABORTED_BY_CALLBACK))
                                            + ".The client's requests are disabled"));
    if (!credentialsProvider_)
        return ResponseOutcome(OssError(kValidateError, "No credentials provider was given."));

    const Credentials credentials = credentialsProvider_->getCredentials();
    request.url = url(bucket, key, parameters);
    if (!credentials.SessionToken().empty())
        request.headers["x-oss-security-token"] = credentials.SessionToken();
    // clockOffsetSeconds_ stays 0 until serviceError learns a skew, after which every request's
    // Date is shifted by it.
    request.headers["Date"] = HttpDate::format(std::time(nullptr) + static_cast<std::time_t>(clockOffsetSeconds_));
    const std::string toSign =
        Signer::stringToSign(request.method, request.headers, Signer::canonicalizedResource(bucket, key, parameters));
    request.headers["Authorization"] =
        "OSS " + credentials.AccessKeyId() + ":" + Signer::signature(credentials.AccessKeySecret(), toSign);
    // This runs after signing, so the token and Authorization headers are checked too; a CR or LF
    // in any value would otherwise split the header line.
    const OssError invalidHeader = headerError(request.headers);
    if (!invalidHeader.Code().empty())
        return ResponseOutcome(invalidHeader);

    // The transport polls disabled_ as its cancellation flag, so disabling the client aborts this
    // transfer within one poll interval.
    HttpResponse response = transport_.perform(request, disabled_);
    // A callback that failed for its own reason also makes libcurl report an error, so the local
    // code is checked first: it tells the real cause.
    if (!response.localErrorCode.empty())
        return ResponseOutcome(OssError(response.localErrorCode, response.localErrorMessage));
    // A libcurl failure becomes "ClientError:" plus 200000 plus the libcurl code;
    // CURLE_OPERATION_TIMEDOUT (28) gives "ClientError:200028".
    if (response.curlCode != CURLE_OK)
        return ResponseOutcome(
            OssError("ClientError:" + std::to_string(200000 + response.curlCode), response.curlMessage));
    if (response.status / 100 != 2)
        return ResponseOutcome(serviceError(response));
    return ResponseOutcome(std::move(response));
}

OssError OssClientImpl::serviceError(const HttpResponse& response)
{
    OssError error;
    // When the body is no error document, the code is built from the status instead: a 503 with an
    // empty body gives "ServerError:503" and the "without an error document" message.
    if (!XmlBodies::parseError(response.body, error)) {
        const std::string status = std::to_string(response.status);
        error = OssError(
            "ServerError:" + status,
            "The service answered HTTP " + status
                + (response.body.empty() ? " without an error document." : " with a body that is no error document."));
    }
    if (error.RequestId().empty())
        error.setRequestId(response.header("x-oss-request-id"));
    // The offset is the service's time minus local time; a service 300 s ahead gives 300. Only
    // later requests benefit; this one still returns its error.
    if (error.Code() == "RequestTimeTooSkewed" && configuration_.enableDateSkewAdjustment) {
        const std::time_t serverTime = HttpDate::parseIso8601(XmlBodies::errorDetail(response.body, "ServerTime"));
        if (serverTime > 0)
            clockOffsetSeconds_ = static_cast<long long>(serverTime - std::time(nullptr));
    }
    return error;
}

// The check is skipped when CRC checking is off or the service sent no CRC. Otherwise it compares
// against the CRC of the bytes this transfer actually sent.
OssError OssClientImpl::checkUploadCrc(const HttpResponse& response) const
{
    const std::string header = response.header("x-oss-hash-crc64ecma");
    if (!configuration_.enableCrc64 || header.empty())
        return OssError();
    const uint64_t expected = std::strtoull(header.c_str(), nullptr, 10);
    if (expected == response.sentCrc64)
        return OssError();
    return crcMismatch(header, response.sentCrc64, response);
}

// The length is measured from the current read position to the end by seeking, and the position is
// then restored. A 100-byte stream at position 30 gives 70 when no length is declared. A declared
// 80 is refused, while a declared 50 sends only the next 50 bytes.
bool OssClientImpl::setStreamBody(HttpRequest& request, const std::shared_ptr<std::iostream>& content, bool hasLength,
                                  int64_t length, OssError& error)
{
    if (!content || !*content) {
        error = OssError(kValidateError, "The request body stream is missing or not readable.");
        return false;
    }
    const std::streampos start = content->tellg();
    content->seekg(0, std::ios::end);
    const std::streampos end = content->tellg();
    content->seekg(start);
    // tellg returns -1 on failure, so a stream that cannot seek yields measured false.
    const bool measured = start >= 0 && end >= 0 && *content;
    // This resets the fail state a failed seek leaves behind, so the transport can still read a
    // stream that could not be measured.
    content->clear();
    if (!hasLength) {
        if (!measured) {
            error = OssError(kValidateError, "The length of the request body stream cannot be determined.");
            return false;
        }
        length = static_cast<int64_t>(end - start);
    } else if (measured && static_cast<int64_t>(end - start) < length) {
        // Refuse before sending rather than abort a request halfway.
        error = OssError(kValidateError, "The request body stream holds " + std::to_string(end - start)
                                             + " bytes, fewer than the " + std::to_string(length) + " to send.");
        return false;
    }
    if (length < 0) {
        error = OssError(kValidateError, "The request body length is negative.");
        return false;
    }
    request.bodyStream = content;
    request.bodyLength = length;
    request.hasBody = true;
    return true;
}

// Content-Length from the metadata is dropped because the transport declares the length from
// bodyLength; other HTTP metadata is copied, and user metadata gains the x-oss-meta- prefix.
void OssClientImpl::addMetaData(HttpRequest& request, const ObjectMetaData& metaData, const std::string& key)
{
    for (const auto& [name, value] : metaData.HttpMetaData()) {
        if (strcasecmp(name.c_str(), "Content-Length") != 0)
            request.headers[name] = value;
    }
    for (const auto& [name, value] : metaData.UserMetaData())
        request.headers["x-oss-meta-" + name] = value;
    // The key-based MIME type is used only when the metadata set no Content-Type.
    if (request.headers.find("Content-Type") == request.headers.end())
        request.headers["Content-Type"] = mimeTypeForKey(key);
}

// Only the options that are set become parameters, and a MaxKeys of 0 or less leaves the page size
// to the service. The answer has no stream factory, so the transport keeps it in memory within its
// size limit.
ListObjectOutcome OssClientImpl::listObjects(const ListObjectsRequest& request)
{
    ParameterCollection parameters;
    if (!request.Prefix().empty())
        parameters["prefix"] = request.Prefix();
    if (!request.Marker().empty())
        parameters["marker"] = request.Marker();
    if (!request.Delimiter().empty())
        parameters["delimiter"] = request.Delimiter();
    if (request.MaxKeys() > 0)
        parameters["max-keys"] = std::to_string(request.MaxKeys());
    if (!request.EncodingType().empty())
        parameters["encoding-type"] = request.EncodingType();

    HttpRequest http;
    http.method = "GET";
    http.progress = request.transferProgress();
    ResponseOutcome outcome = send(http, request.Bucket(), "", parameters);
    if (!outcome.isSuccess())
        return ListObjectOutcome(outcome.error());
    const HttpResponse& response = outcome.result();
    ListObjectsResult result;
    if (!XmlBodies::parseListObjects(response.body, result))
        return ListObjectOutcome(
            withRequestId(OssError(kParseXmlError, "The listing response is no valid ListBucketResult."), response));
    result.setRequestId(response.header("x-oss-request-id"));
    return ListObjectOutcome(result);
}

// The key is checked here as well, because send skips the key check for an empty key, and an
// object read needs a key.
GetObjectOutcome OssClientImpl::getObject(const GetObjectRequest& request)
{
    if (!isValidObjectKey(request.Key()))
        return GetObjectOutcome(invalidKeyError(request.Key()));
    HttpRequest http;
    http.method = "GET";
    http.progress = request.transferProgress();
    if (request.hasRange()) {
        // A negative RangeEnd leaves the range open: start 10 gives "bytes=10-", while 0 to 99
        // gives "bytes=0-99".
        http.headers["Range"] = "bytes=" + std::to_string(request.RangeStart()) + "-"
                                + (request.RangeEnd() >= 0 ? std::to_string(request.RangeEnd()) : std::string());
    }
    http.responseStreamFactory = request.ResponseStreamFactory();
    if (!http.responseStreamFactory) {
        // Without a caller's factory the body goes into an in-memory stringstream, so a 2xx answer
        // always has a stream and the transport's hold-back applies.
        http.responseStreamFactory = [] {
            return std::make_shared<std::stringstream>(std::ios::in | std::ios::out | std::ios::binary);
        };
    }
    ResponseOutcome outcome = send(http, request.Bucket(), request.Key(), {});
    if (!outcome.isSuccess())
        return GetObjectOutcome(outcome.error());
    HttpResponse& response = outcome.result();
    if (!response.stream)
        return GetObjectOutcome(
            withRequestId(OssError(kResponseError, "The service sent no response body."), response));
    ObjectMetaData metaData(response.headers);
    // A negative ContentLength means the header was absent. Any other value must equal the bytes
    // that actually arrived, which catches a connection closed early.
    if (metaData.ContentLength() >= 0 && metaData.ContentLength() != response.bytesReceived) {
        return GetObjectOutcome(
            withRequestId(OssError(kResponseError, "Received " + std::to_string(response.bytesReceived)
                                                       + " bytes of a body whose Content-Length is "
                                                       + std::to_string(metaData.ContentLength()) + "."),
                          response));
    }
    // A chunked body declares no length: it is as long as what came.
    if (metaData.ContentLength() < 0)
        metaData.setContentLength(response.bytesReceived);
    // The length and CRC checks run before the held-back tail is released, so a failed check
    // leaves the stream without the body's last bytes.
    const std::string crcHeader = response.header("x-oss-hash-crc64ecma");
    // The service's CRC is that of the whole object; a 206 carries only a range.
    if (configuration_.enableCrc64 && response.status == 200 && !crcHeader.empty()
        && metaData.CRC64() != response.receivedCrc64) {
        return GetObjectOutcome(crcMismatch(crcHeader, response.receivedCrc64, response));
    }
    // This writes the held-back tail and flushes; a stream failure here becomes the error, with
    // the request id attached.
    if (!CurlTransport::releaseHeldBack(response))
        return GetObjectOutcome(withRequestId(OssError(response.localErrorCode, response.localErrorMessage), response));
    return GetObjectOutcome(GetObjectResult(request.Bucket(), request.Key(), response.stream, metaData,
                                            response.header("x-oss-request-id")));
}

PutObjectOutcome OssClientImpl::putObject(const PutObjectRequest& request)
{
    HttpRequest http;
    http.method = "PUT";
    http.progress = request.transferProgress();
    // A non-negative ContentLength in the metadata fixes the length to send; otherwise
    // setStreamBody measures the stream.
    const int64_t declared = request.MetaData().ContentLength();
    OssError error;
    if (!setStreamBody(http, request.Body(), declared >= 0, declared, error))
        return PutObjectOutcome(error);
    addMetaData(http, request.MetaData(), request.Key());
    if (!isValidObjectKey(request.Key()))
        return PutObjectOutcome(invalidKeyError(request.Key()));
    ResponseOutcome outcome = send(http, request.Bucket(), request.Key(), {});
    if (!outcome.isSuccess())
        return PutObjectOutcome(outcome.error());
    const HttpResponse& response = outcome.result();
    const OssError crcError = checkUploadCrc(response);
    if (!crcError.Code().empty())
        return PutObjectOutcome(crcError);
    return PutObjectOutcome(putResultOf(response));
}

InitiateMultipartUploadOutcome OssClientImpl::initiateMultipartUpload(const InitiateMultipartUploadRequest& request)
{
    if (!isValidObjectKey(request.Key()))
        return InitiateMultipartUploadOutcome(invalidKeyError(request.Key()));
    HttpRequest http;
    http.method = "POST";
    // POST goes through the transport's upload path in any case; no text or stream is set here.
    http.hasBody = true;
    http.progress = request.transferProgress();
    addMetaData(http, request.MetaData(), request.Key());
    ResponseOutcome outcome = send(http, request.Bucket(), request.Key(), {{"uploads", ""}});
    if (!outcome.isSuccess())
        return InitiateMultipartUploadOutcome(outcome.error());
    const HttpResponse& response = outcome.result();
    InitiateMultipartUploadResult result("", "", "", response.header("x-oss-request-id"));
    if (!XmlBodies::parseInitiateMultipartUpload(response.body, result))
        return InitiateMultipartUploadOutcome(withRequestId(
            OssError(kParseXmlError, "The response is no valid InitiateMultipartUploadResult."), response));
    return InitiateMultipartUploadOutcome(result);
}

PutObjectOutcome OssClientImpl::uploadPart(const UploadPartRequest& request)
{
    if (!isValidObjectKey(request.Key()))
        return PutObjectOutcome(invalidKeyError(request.Key()));
    HttpRequest http;
    http.method = "PUT";
    http.progress = request.transferProgress();
    OssError error;
    if (!setStreamBody(http, request.Body(), request.hasContentLength(), request.ContentLength(), error))
        return PutObjectOutcome(error);
    // This is set after the body, and no metadata is added, so every part goes out as
    // application/octet-stream.
    http.headers["Content-Type"] = "application/octet-stream";
    const ParameterCollection parameters = {{"partNumber", std::to_string(request.PartNumber())},
                                            {"uploadId", request.UploadId()}};
    ResponseOutcome outcome = send(http, request.Bucket(), request.Key(), parameters);
    if (!outcome.isSuccess())
        return PutObjectOutcome(outcome.error());
    const HttpResponse& response = outcome.result();
    const OssError crcError = checkUploadCrc(response);
    if (!crcError.Code().empty())
        return PutObjectOutcome(crcError);
    // Without its ETag the part cannot be listed in the completion.
    if (response.header("ETag").empty())
        return PutObjectOutcome(
            withRequestId(OssError(kResponseError, "The service sent no ETag for the part."), response));
    return PutObjectOutcome(putResultOf(response));
}

CompleteMultipartUploadOutcome OssClientImpl::completeMultipartUpload(const CompleteMultipartUploadRequest& request)
{
    if (!isValidObjectKey(request.Key()))
        return CompleteMultipartUploadOutcome(invalidKeyError(request.Key()));
    HttpRequest http;
    http.method = "POST";
    http.progress = request.transferProgress();
    setXmlBody(http, XmlBodies::completeMultipartUpload(request.PartLists()));
    ParameterCollection parameters = {{"uploadId", request.UploadId()}};
    if (!request.EncodingType().empty())
        parameters["encoding-type"] = request.EncodingType();
    ResponseOutcome outcome = send(http, request.Bucket(), request.Key(), parameters);
    if (!outcome.isSuccess())
        return CompleteMultipartUploadOutcome(outcome.error());
    const HttpResponse& response = outcome.result();
    CompleteMultipartUploadResult result;
    if (!XmlBodies::parseCompleteMultipartUpload(response.body, result))
        return CompleteMultipartUploadOutcome(withRequestId(
            OssError(kParseXmlError, "The response is no valid CompleteMultipartUploadResult."), response));
    // The CRC comes from the header and is 0 when the header is absent; the comparison below only
    // runs when the header is present.
    result.setCRC64(crc64Header(response));
    result.setRequestId(response.header("x-oss-request-id"));
    // The object the service made must be the parts as they were sent.
    uint64_t partsCrc = 0;
    const std::string crcHeader = response.header("x-oss-hash-crc64ecma");
    // The check is skipped when any part lacks its CRC-64, since combinedCrc64 then returns false
    // before the comparison.
    if (configuration_.enableCrc64 && !crcHeader.empty() && combinedCrc64(request.PartLists(), partsCrc)
        && partsCrc != result.CRC64()) {
        return CompleteMultipartUploadOutcome(crcMismatch(crcHeader, partsCrc, response));
    }
    return CompleteMultipartUploadOutcome(result);
}

VoidOutcome OssClientImpl::abortMultipartUpload(const AbortMultipartUploadRequest& request)
{
    if (!isValidObjectKey(request.Key()))
        return VoidOutcome(invalidKeyError(request.Key()));
    HttpRequest http;
    http.method = "DELETE";
    http.progress = request.transferProgress();
    ResponseOutcome outcome = send(http, request.Bucket(), request.Key(), {{"uploadId", request.UploadId()}});
    if (!outcome.isSuccess())
        return VoidOutcome(outcome.error());
    return VoidOutcome(VoidResult(outcome.result().header("x-oss-request-id")));
}

DeleteObjectsOutcome OssClientImpl::deleteObjects(const DeleteObjectsRequest& request)
{
    HttpRequest http;
    http.method = "POST";
    http.progress = request.transferProgress();
    setXmlBody(http, XmlBodies::deleteObjects(request.KeyList(), request.Quiet()));
    // The MD5 is computed over bodyText as setXmlBody stored it, so it must come after that call
    // and before anything else touches the body.
    http.headers["Content-MD5"] = Crypto::base64(Crypto::md5(http.bodyText));
    ParameterCollection parameters = {{"delete", ""}};
    if (!request.EncodingType().empty())
        parameters["encoding-type"] = request.EncodingType();
    ResponseOutcome outcome = send(http, request.Bucket(), "", parameters);
    if (!outcome.isSuccess())
        return DeleteObjectsOutcome(outcome.error());
    const HttpResponse& response = outcome.result();
    DeletedKeyList keys;
    if (!XmlBodies::parseDeleteObjects(response.body, keys))
        return DeleteObjectsOutcome(
            withRequestId(OssError(kParseXmlError, "The response is no valid DeleteResult."), response));
    return DeleteObjectsOutcome(DeleteObjectsResult(request.Quiet(), keys, response.header("x-oss-request-id")));
}

} // namespace OSS
} // namespace AlibabaCloud
