// The client layer's hot paths: CRC-64 by its tables and by folding beside a
// pass that only reads the same buffer, then one large object uploaded
// whole, downloaded, and uploaded in parts of 102400 bytes through the layer
// (with a progress handler, as the workers give one), beside curl doing the
// same against the same loopback server. Each transfer row gives MB/s (10^6
// bytes) and the client's CPU seconds per GiB; ratios round by round.
#include "TransferBench.h"
#include "TransferReport.h"

#include "Crc64.h"

#include <alibabacloud/oss/OssClient.h>

#include <QCoreApplication>
#include <QElapsedTimer>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <random>
#include <vector>

using namespace AlibabaCloud::OSS;

namespace {

// Seconds per byte of one round of passes, enough passes for a GiB.
double secondsPerByte(size_t size, const std::function<void()>& pass)
{
    const size_t passes = std::max<size_t>(1, (size_t(1) << 30) / size);
    QElapsedTimer clock;
    clock.start();
    for (size_t i = 0; i < passes; ++i)
        pass();
    return clock.nsecsElapsed() / 1e9 / double(passes * size);
}

// Every byte read once and nothing else done with it: how fast the memory
// hands the buffer over, the bound of any checksum. Sixteen bytes a load, as
// the folding loads them, eight loads in flight (GCC's and clang's vectors).
uint64_t readPass(const std::vector<unsigned char>& data)
{
    using Block = uint64_t __attribute__((vector_size(16)));
    Block lanes[8] = {};
    for (size_t at = 0; at + sizeof lanes <= data.size(); at += sizeof lanes) {
        Block blocks[8];
        std::memcpy(blocks, data.data() + at, sizeof blocks);
        for (int i = 0; i < 8; ++i)
            lanes[i] ^= blocks[i];
    }
    Block all = {};
    for (const Block& lane : lanes)
        all ^= lane;
    return all[0] ^ all[1];
}

void crc64Bench(int rounds)
{
    std::printf("CRC-64, %d rounds, GB/s (10^9 bytes) the median, folding/read-pass min/median/max of the rounds; "
                "folding %s\n",
                rounds, Crc64::hasFolding() ? "by carry-less multiplication" : "not available on this processor");
    std::printf("  %-26s %9s %9s %9s  %-20s\n", "", "read pass", "tables", "folding", "folding/read-pass");
    // A buffer that stays in the cache, as a received block does, and one that does not.
    for (const size_t size : {size_t(1) << 20, size_t(256) << 20}) {
        std::vector<unsigned char> data(size);
        std::mt19937_64 random(7);
        for (unsigned char& b : data)
            b = static_cast<unsigned char>(random());
        volatile uint64_t sink = 0;
        std::vector<double> readTimes;
        std::vector<double> tableTimes;
        std::vector<double> foldingTimes;
        // The three take turns within each round.
        for (int round = 0; round < rounds; ++round) {
            readTimes.push_back(secondsPerByte(size, [&] { sink = sink + readPass(data); }));
            tableTimes.push_back(secondsPerByte(size, [&] {
                Crc64 crc;
                crc.updateByTable(data.data(), size);
                sink = sink + crc.value();
            }));
            foldingTimes.push_back(secondsPerByte(size, [&] {
                Crc64 crc;
                crc.updateByFolding(data.data(), size);
                sink = sink + crc.value();
            }));
        }
        const TransferReport::Spread ratio =
            TransferReport::spreadOf(size_t(rounds), [&](size_t i) { return readTimes[i] / foldingTimes[i]; });
        std::printf("  %-26s %9.1f %9.1f %9.1f  %-20s\n", qPrintable(QStringLiteral("%1 MiB buffer").arg(size >> 20)),
                    1e-9 / TransferReport::median(readTimes), 1e-9 / TransferReport::median(tableTimes),
                    1e-9 / TransferReport::median(foldingTimes), qPrintable(TransferReport::spreadText(ratio)));
    }
}

// The handler a worker gives each transfer; it counts the calls.
std::atomic<int64_t> progressCalls{0};

void countProgress(size_t, int64_t, int64_t, void*)
{
    ++progressCalls;
}

OssClient layerClient(const TransferFixture& fixture)
{
    return OssClient(fixture.endpoint().toStdString(), TransferFixture::accessId().toStdString(),
                     TransferFixture::accessSecret().toStdString(), ClientConfiguration());
}

bool layerUpload(const TransferFixture& fixture, const std::string& key)
{
    OssClient client = layerClient(fixture);
    auto content = std::make_shared<std::fstream>(fixture.sourcePath().toStdString(), std::ios::in | std::ios::binary);
    PutObjectRequest request(TransferFixture::bucket().toStdString(), key, content);
    request.setTransferProgress({countProgress, nullptr});
    return client.PutObject(request).isSuccess();
}

bool layerDownload(const TransferFixture& fixture, const std::string& key, const QString& target)
{
    OssClient client = layerClient(fixture);
    GetObjectRequest request(TransferFixture::bucket().toStdString(), key);
    request.setTransferProgress({countProgress, nullptr});
    request.setResponseStreamFactory([path = target.toStdString()] {
        return std::make_shared<std::fstream>(path, std::ios::in | std::ios::out | std::ios::trunc | std::ios::binary);
    });
    return client.GetObject(request).isSuccess();
}

// As the upload worker does it: each part from a stream of its own.
bool layerUploadInParts(const TransferFixture& fixture, const std::string& key)
{
    OssClient client = layerClient(fixture);
    const std::string bucket = TransferFixture::bucket().toStdString();
    const auto initiated = client.InitiateMultipartUpload(InitiateMultipartUploadRequest(bucket, key));
    if (!initiated.isSuccess())
        return false;
    const std::string uploadId = initiated.result().UploadId();
    PartList parts;
    for (int number = 1; number <= fixture.partCount(); ++number) {
        const int64_t offset = TransferFixture::kPartSize * (number - 1);
        auto content =
            std::make_shared<std::fstream>(fixture.sourcePath().toStdString(), std::ios::in | std::ios::binary);
        content->seekg(offset);
        UploadPartRequest request(bucket, key, content);
        request.setTransferProgress({countProgress, nullptr});
        request.setContentLength(std::min<int64_t>(TransferFixture::kPartSize, fixture.size() - offset));
        request.setUploadId(uploadId);
        request.setPartNumber(number);
        const auto outcome = client.UploadPart(request);
        if (!outcome.isSuccess())
            return false;
        parts.emplace_back(number, outcome.result().ETag());
    }
    CompleteMultipartUploadRequest complete(bucket, key, parts, uploadId);
    return client.CompleteMultipartUpload(complete).isSuccess();
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    TransferBench bench(app);
    crc64Bench(bench.rounds());

    InitializeSdk();
    if (!bench.setUp())
        return 1;
    const TransferFixture& fixture = bench.fixture();
    const int status =
        bench.run({"client layer", "client layer", "client layer",
                   [&](const std::string& key) { return layerUpload(fixture, key); },
                   [&](const std::string& key, const QString& target) { return layerDownload(fixture, key, target); },
                   [&](const std::string& key) { return layerUploadInParts(fixture, key); }});
    if (status == 0)
        std::printf("The progress handler was called %.0f times per GiB transferred.\n",
                    progressCalls / (3.0 * bench.rounds() * fixture.size() / (1024.0 * 1024 * 1024)));
    ShutdownSdk();
    return status;
}
