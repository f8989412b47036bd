/*
 * Parses OSS XML response bodies into result objects and builds the XML request bodies for
 * completing a multipart upload and for batch deletion. Each parser loads the text into a local
 * tinyxml2 document and checks the root element's name through root(). It reads child values with
 * text(), which yields an empty string for any missing element or null parent, so absent fields
 * come out empty instead of failing. When a response carries EncodingType "url", key-like fields
 * go through Url::decode. The builders use XMLPrinter to emit compact XML with a UTF-8
 * declaration.
 */
#include "XmlBodies.h"

#include "Url.h"

#include <tinyxml2.h>

#include <algorithm>
#include <cstdlib>

using tinyxml2::XMLDocument;
using tinyxml2::XMLElement;
using tinyxml2::XMLPrinter;

namespace AlibabaCloud {
namespace OSS {
namespace XmlBodies {

namespace {

// Returns the text of the first child element with this name. A null parent, a missing child and
// an element with no text all give an empty string, so callers can chain lookups without null
// checks.
std::string text(const XMLElement* parent, const char* name)
{
    const XMLElement* child = parent ? parent->FirstChildElement(name) : nullptr;
    const char* value = child ? child->GetText() : nullptr;
    return value ? value : "";
}

// Parses the whole string into the caller's document, which must outlive the returned pointer.
// Yields null on a parse failure or when the root element's name differs from the one expected.
const XMLElement* root(XMLDocument& document, const std::string& xml, const char* name)
{
    if (document.Parse(xml.data(), xml.size()) != tinyxml2::XML_SUCCESS)
        return nullptr;
    const XMLElement* element = document.RootElement();
    return element && std::string(element->Name()) == name ? element : nullptr;
}

// Writes <name>value</name> on one line, with no indentation; PushText escapes markup characters
// in the value.
void writeElement(XMLPrinter& printer, const char* name, const std::string& value)
{
    printer.OpenElement(name, true);
    printer.PushText(value.c_str());
    printer.CloseElement(true);
}

} // namespace

bool parseError(const std::string& xml, OssError& error)
{
    XMLDocument document;
    const XMLElement* e = root(document, xml, "Error");
    if (!e)
        return false;
    error.setCode(text(e, "Code"));
    error.setMessage(text(e, "Message"));
    error.setRequestId(text(e, "RequestId"));
    error.setHost(text(e, "HostId"));
    // Success requires a non-empty Code. The other fields are set even when Code is empty, so the
    // error object may be partly filled on a false return.
    return !error.Code().empty();
}

std::string errorDetail(const std::string& xml, const char* name)
{
    XMLDocument document;
    // A body that does not parse, or has another root, gives null here, and text then returns an
    // empty string.
    return text(root(document, xml, "Error"), name);
}

bool parseListObjects(const std::string& xml, ListObjectsResult& result)
{
    XMLDocument document;
    const XMLElement* e = root(document, xml, "ListBucketResult");
    if (!e)
        return false;
    // Only the exact value "url" turns on decoding. Name and EncodingType itself are stored as
    // received.
    const bool encoded = text(e, "EncodingType") == "url";
    auto field = [encoded](const XMLElement* parent, const char* name) {
        const std::string value = text(parent, name);
        return encoded ? Url::decode(value) : value;
    };
    result.setName(text(e, "Name"));
    result.setPrefix(field(e, "Prefix"));
    result.setMarker(field(e, "Marker"));
    result.setDelimiter(field(e, "Delimiter"));
    result.setEncodingType(text(e, "EncodingType"));
    // atoi yields 0 for a missing or non-numeric MaxKeys.
    result.setMaxKeys(std::atoi(text(e, "MaxKeys").c_str()));
    const std::string truncated = text(e, "IsTruncated");
    // IsTruncated must be exactly "true" or "false". Anything else, including its absence, fails
    // the parse after the earlier fields are already set on result.
    if (truncated != "true" && truncated != "false")
        return false;
    result.setIsTruncated(truncated == "true");
    result.setNextMarker(field(e, "NextMarker"));
    for (const XMLElement* c = e->FirstChildElement("Contents"); c; c = c->NextSiblingElement("Contents")) {
        // A Contents entry without a Key element fails the whole parse, and the summaries appended
        // before it stay in the result.
        if (!c->FirstChildElement("Key"))
            return false;
        ObjectSummary summary;
        summary.setKey(field(c, "Key"));
        summary.setETag(text(c, "ETag"));
        // Base-10 conversion; a missing Size becomes 0.
        summary.setSize(std::strtoll(text(c, "Size").c_str(), nullptr, 10));
        summary.setLastModified(text(c, "LastModified"));
        summary.setStorageClass(text(c, "StorageClass"));
        summary.setType(text(c, "Type"));
        // Owner may be absent, in which case both ID and DisplayName come out empty.
        const XMLElement* owner = c->FirstChildElement("Owner");
        summary.setOwner(Owner(text(owner, "ID"), text(owner, "DisplayName")));
        result.objectSummarys().push_back(std::move(summary));
    }
    for (const XMLElement* p = e->FirstChildElement("CommonPrefixes"); p; p = p->NextSiblingElement("CommonPrefixes"))
        result.commonPrefixes().push_back(field(p, "Prefix"));
    return true;
}

bool parseInitiateMultipartUpload(const std::string& xml, InitiateMultipartUploadResult& result)
{
    XMLDocument document;
    const XMLElement* e = root(document, xml, "InitiateMultipartUploadResult");
    // UploadId is required; without it the result is left untouched.
    if (!e || text(e, "UploadId").empty())
        return false;
    const bool encoded = text(e, "EncodingType") == "url";
    const std::string key = text(e, "Key");
    // The whole result is reassigned. The RequestId already on it is read first and passed back in
    // so that it survives.
    result = InitiateMultipartUploadResult(text(e, "Bucket"), encoded ? Url::decode(key) : key, text(e, "UploadId"),
                                           result.RequestId());
    return true;
}

bool parseCompleteMultipartUpload(const std::string& xml, CompleteMultipartUploadResult& result)
{
    XMLDocument document;
    const XMLElement* e = root(document, xml, "CompleteMultipartUploadResult");
    if (!e)
        return false;
    const bool encoded = text(e, "EncodingType") == "url";
    result.setLocation(text(e, "Location"));
    result.setBucket(text(e, "Bucket"));
    result.setKey(encoded ? Url::decode(text(e, "Key")) : text(e, "Key"));
    result.setETag(text(e, "ETag"));
    return true;
}

bool parseDeleteObjects(const std::string& xml, DeletedKeyList& keys)
{
    // An empty or whitespace-only body counts as success and adds no keys.
    if (xml.find_first_not_of(" \t\r\n") == std::string::npos)
        return true;
    XMLDocument document;
    const XMLElement* e = root(document, xml, "DeleteResult");
    if (!e)
        return false;
    const bool encoded = text(e, "EncodingType") == "url";
    for (const XMLElement* d = e->FirstChildElement("Deleted"); d; d = d->NextSiblingElement("Deleted"))
        keys.push_back(encoded ? Url::decode(text(d, "Key")) : text(d, "Key"));
    return true;
}

std::string completeMultipartUpload(const PartList& parts)
{
    // Parts are sorted by number on a copy, so parts given as 3, 1, 2 are written as 1, 2, 3.
    // stable_sort keeps duplicate numbers in their input order.
    PartList sorted = parts;
    std::stable_sort(sorted.begin(), sorted.end(),
                     [](const Part& a, const Part& b) { return a.PartNumber() < b.PartNumber(); });
    // A null file with compact mode makes the printer build the text in memory without
    // indentation.
    XMLPrinter printer(nullptr, true);
    printer.PushDeclaration("xml version=\"1.0\" encoding=\"UTF-8\"");
    printer.OpenElement("CompleteMultipartUpload", true);
    for (const Part& part : sorted) {
        printer.OpenElement("Part", true);
        writeElement(printer, "PartNumber", std::to_string(part.PartNumber()));
        writeElement(printer, "ETag", part.ETag());
        printer.CloseElement(true);
    }
    printer.CloseElement(true);
    return printer.CStr();
}

std::string deleteObjects(const DeletedKeyList& keys, bool quiet)
{
    XMLPrinter printer(nullptr, true);
    printer.PushDeclaration("xml version=\"1.0\" encoding=\"UTF-8\"");
    printer.OpenElement("Delete", true);
    // Quiet is always written, as either "true" or "false".
    writeElement(printer, "Quiet", quiet ? "true" : "false");
    for (const std::string& key : keys) {
        printer.OpenElement("Object", true);
        // Keys are written as given, with no URL encoding.
        writeElement(printer, "Key", key);
        printer.CloseElement(true);
    }
    printer.CloseElement(true);
    return printer.CStr();
}

} // namespace XmlBodies
} // namespace OSS
} // namespace AlibabaCloud
