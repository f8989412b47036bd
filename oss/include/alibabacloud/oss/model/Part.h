#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace AlibabaCloud {
namespace OSS {

// A part of a multipart upload as CompleteMultipartUpload lists it. With
// the CRC-64 and the length of the bytes sent for it (UploadPart's result
// gives the CRC-64), the completion checks the whole object's CRC-64 that
// the service returns against the parts'.
class Part
{
public:
    Part() = default;
    Part(int partNumber, const std::string& eTag)
        : partNumber_(partNumber)
        , eTag_(eTag)
    {
    }
    Part(int partNumber, const std::string& eTag, uint64_t crc64, int64_t size)
        : partNumber_(partNumber)
        , eTag_(eTag)
        , crc64_(crc64)
        , size_(size)
        , hasCRC64_(true)
    {
    }

    int PartNumber() const { return partNumber_; }
    const std::string& ETag() const { return eTag_; }
    uint64_t CRC64() const { return crc64_; }
    int64_t Size() const { return size_; }
    bool hasCRC64() const { return hasCRC64_; }

private:
    int partNumber_ = 0;
    std::string eTag_;
    uint64_t crc64_ = 0;
    int64_t size_ = 0;
    bool hasCRC64_ = false;
};

using PartList = std::vector<Part>;

} // namespace OSS
} // namespace AlibabaCloud
