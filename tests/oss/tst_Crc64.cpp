// The folded CRC-64 against the table-driven one: every length up to 4 KiB
// from aligned and misaligned starts, long odd lengths, continuation from an
// earlier value, and random cuts of one buffer; and the CRC of two pieces
// combined against one pass over both.
#include "Crc64.h"

#include <QTest>

#include <random>
#include <vector>

using namespace AlibabaCloud::OSS;

namespace {

// Fills the buffer from a 64-bit Mersenne Twister seeded with seed, keeping the low byte of each
// draw. The same seed always gives the same bytes, so a failing length can be reproduced exactly.
std::vector<unsigned char> randomBytes(size_t size, unsigned seed)
{
    std::mt19937_64 random(seed);
    std::vector<unsigned char> bytes(size);
    for (unsigned char& b : bytes)
        b = static_cast<unsigned char>(random());
    return bytes;
}

// Reference CRC: the table-driven path started from previous. The folded path, update() and
// combine() are all checked against it.
uint64_t byTable(uint64_t previous, const unsigned char* data, size_t length)
{
    Crc64 crc(previous);
    crc.updateByTable(data, length);
    return crc.value();
}

} // namespace

class TestCrc64 : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void foldingMatchesTables_data();
    void foldingMatchesTables();
    void randomCutsMatchOneTablePass_data();
    void randomCutsMatchOneTablePass();
    void combinedMatchesOnePass_data();
    void combinedMatchesOnePass();
};

// combinedMatchesOnePass uses only the table path and combine(), so it is the one test that still
// runs when hasFolding() is false. Every other test is skipped there, because it would only
// compare the tables with themselves.
void TestCrc64::init()
{
    if (!Crc64::hasFolding() && QByteArray(QTest::currentTestFunction()) != "combinedMatchesOnePass")
        QSKIP("this processor has no carry-less multiplication: update() always takes the tables");
}

// Each row hashes lengths from shortest to longest in steps of step, starting start bytes into the
// buffer so the pointer is misaligned, and continuing from previous. With step 65521 the lengths
// are 4097, 69618, 135139 and so on, up to 1 MiB. Long lengths are sampled, while the first four
// rows try every length up to 4096.
void TestCrc64::foldingMatchesTables_data()
{
    QTest::addColumn<int>("start");
    QTest::addColumn<int>("shortest");
    QTest::addColumn<int>("longest");
    QTest::addColumn<int>("step");
    QTest::addColumn<quint64>("previous");

    QTest::newRow("every length to 4096, aligned") << 0 << 0 << 4096 << 1 << quint64(0);
    QTest::newRow("every length to 4096, one byte in") << 1 << 0 << 4096 << 1 << quint64(0);
    QTest::newRow("every length to 4096, eight bytes in, continued")
        << 8 << 0 << 4096 << 1 << quint64(0x0123456789ABCDEFULL);
    QTest::newRow("every length to 4096, fifteen bytes in, continued")
        << 15 << 0 << 4096 << 1 << quint64(0xFFFFFFFFFFFFFFFFULL);
    QTest::newRow("odd lengths to 1 MiB, three bytes in") << 3 << 4097 << (1 << 20) << 65521 << quint64(0);
    QTest::newRow("odd lengths to 1 MiB, continued")
        << 0 << 5000 << (1 << 20) << 99991 << quint64(0x995DC9BBDF1939FAULL);
}

void TestCrc64::foldingMatchesTables()
{
    QFETCH(int, start);
    QFETCH(int, shortest);
    QFETCH(int, longest);
    QFETCH(int, step);
    QFETCH(quint64, previous);

    // The buffer holds start + longest bytes, so the longest length read from offset start stays
    // inside it. Seed 1 gives the same bytes in every row.
    const std::vector<unsigned char> bytes = randomBytes(size_t(start + longest), 1);
    // Each length gets a fresh folded object and a fresh table pass from the same previous value.
    // QFAIL stops at the first mismatch and prints both values as 16 hex digits.
    for (int length = shortest; length <= longest; length += step) {
        Crc64 folded(previous);
        folded.updateByFolding(bytes.data() + start, size_t(length));
        const uint64_t expected = byTable(previous, bytes.data() + start, size_t(length));
        if (folded.value() != expected)
            QFAIL(qPrintable(QString("length %1: folded %2, tables %3")
                                 .arg(length)
                                 .arg(folded.value(), 16, 16, QLatin1Char('0'))
                                 .arg(expected, 16, 16, QLatin1Char('0'))));
    }
}

void TestCrc64::randomCutsMatchOneTablePass_data()
{
    // One seed drives both the buffer contents and the sequence of cut lengths, so a failing row
    // repeats exactly.
    QTest::addColumn<unsigned>("seed");
    QTest::addColumn<int>("longestCut");

    // Cuts around the point where update() changes from tables to folding,
    // and cuts of many kilobytes.
    QTest::newRow("cuts up to 600 bytes") << 2u << 600;
    QTest::newRow("cuts up to 5000 bytes") << 3u << 5000;
    QTest::newRow("cuts up to 200 KiB") << 4u << 200 * 1024;
}

void TestCrc64::randomCutsMatchOneTablePass()
{
    QFETCH(unsigned, seed);
    QFETCH(int, longestCut);

    // The 7 bytes beyond 2 MiB make the total length odd, so the last cut cannot end on an even
    // boundary.
    const std::vector<unsigned char> bytes = randomBytes((1 << 21) + 7, seed);
    const uint64_t expected = byTable(0, bytes.data(), bytes.size());
    std::mt19937 random(seed);
    // Lengths are drawn from 0 to longestCut inclusive, so zero-length updates also occur and must
    // leave the value unchanged.
    std::uniform_int_distribution<int> cutLength(0, longestCut);

    // Every other cut goes on in a fresh object from the value so far, as a
    // caller that keeps only the number does.
    Crc64 crc;
    size_t offset = 0;
    for (int cut = 0; offset < bytes.size(); ++cut) {
        // The last cut is clamped to the bytes left, so the loop ends exactly at the end of the
        // buffer and offset never passes bytes.size().
        const size_t length = std::min(bytes.size() - offset, size_t(cutLength(random)));
        if (cut % 2)
            crc = Crc64(crc.value());
        crc.update(bytes.data() + offset, length);
        offset += length;
    }
    QCOMPARE(crc.value(), expected);
}

void TestCrc64::combinedMatchesOnePass_data()
{
    // Rows include an empty piece on either side, single bytes, and pieces longer than 1 MiB of
    // odd length.
    QTest::addColumn<int>("lengthA");
    QTest::addColumn<int>("lengthB");

    QTest::newRow("both empty") << 0 << 0;
    QTest::newRow("nothing before") << 0 << 5;
    QTest::newRow("nothing after") << 5 << 0;
    QTest::newRow("one byte each") << 1 << 1;
    QTest::newRow("a part, then a short last part") << 102400 << 7;
    QTest::newRow("a few bytes, then a part") << 3 << 102400;
    QTest::newRow("odd lengths beyond 1 MiB") << 1048583 << 1048573;
}

void TestCrc64::combinedMatchesOnePass()
{
    QFETCH(int, lengthA);
    QFETCH(int, lengthB);

    // Both pieces are cut from one buffer, so A followed by B is the same bytes as a single pass.
    const std::vector<unsigned char> bytes = randomBytes(size_t(lengthA + lengthB), 5);
    const uint64_t crcA = byTable(0, bytes.data(), size_t(lengthA));
    const uint64_t crcB = byTable(0, bytes.data() + lengthA, size_t(lengthB));
    // combine takes A's and B's CRCs, each started from 0, plus B's length. Its result must equal
    // one table pass over A then B.
    QCOMPARE(Crc64::combine(crcA, crcB, uint64_t(lengthB)), byTable(0, bytes.data(), bytes.size()));
}

QTEST_APPLESS_MAIN(TestCrc64)
#include "tst_Crc64.moc"
