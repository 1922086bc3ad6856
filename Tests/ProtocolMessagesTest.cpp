// The wire format of the update protocol: request layouts byte by byte, the encoders' edge
// values, the code-name tables and the trace hook.
#include "TraceSink.h"
#include "UpdFileBuilder.h"
#include "UpdManager.h"
#include "UpdateProtocol.h"
#include "debug.h"

#include "TemporaryFolder.h"

#include <gtest/gtest.h>

#include <array>
#include <vector>

namespace
{
    using Request = std::array<unsigned char, UpdateProtocol::requestSize>;

    // Filling with a nonzero byte first makes any byte that a builder leaves unwritten show up,
    // where a zeroed buffer would hide it.
    Request filledWith (unsigned char byte)
    {
        Request r;
        r.fill (byte);
        return r;
    }

    /** An image the update sends. */
    FirmwareInfo flaggedImage (uint8_t cpuId, int64_t size, uint16_t crc, const unsigned char* data = nullptr)
    {
        return FirmwareInfo { cpuId, 0x0100, size, data, crc, true };
    }

    /** An image the update skips. */
    FirmwareInfo skippedImage (uint8_t cpuId, int64_t size, uint16_t crc)
    {
        return FirmwareInfo { cpuId, 0x0100, size, nullptr, crc, false };
    }
}

//==============================================================================
TEST (ProtocolEncoders, IntegersAreLittleEndianAndTruncatedTo24Bits)
{
    struct Case { unsigned long value; std::array<unsigned char, 3> bytes; };
    const std::vector<Case> cases = {
        { 0x000000, { 0x00, 0x00, 0x00 } },
        { 0x123456, { 0x56, 0x34, 0x12 } },
        { 0xFFFFFF, { 0xFF, 0xFF, 0xFF } },
        { 0x1000000, { 0x00, 0x00, 0x00 } },     // 16 777 216: only the low 24 bits go out
        { 0xAB123456, { 0x56, 0x34, 0x12 } },
    };
    for (const auto& c : cases)
    {
        // The fourth byte is a guard: it must still be 0xEE after three bytes are written.
        unsigned char out[4] = { 0xEE, 0xEE, 0xEE, 0xEE };
        UpdateProtocol::setUint24 (out, c.value);
        EXPECT_EQ (out[0], c.bytes[0]) << std::hex << c.value;
        EXPECT_EQ (out[1], c.bytes[1]) << std::hex << c.value;
        EXPECT_EQ (out[2], c.bytes[2]) << std::hex << c.value;
        EXPECT_EQ (out[3], 0xEE) << "setUint24 wrote a fourth byte";
    }

    // Here the third byte is the guard, as a 16-bit value may touch two bytes only.
    unsigned char out[3] = { 0xEE, 0xEE, 0xEE };
    UpdateProtocol::setUint16 (out, 0xBEEF);
    EXPECT_EQ (out[0], 0xEF);
    EXPECT_EQ (out[1], 0xBE);
    EXPECT_EQ (out[2], 0xEE);
}

// The version goes out as a 12-bit number: its upper eight bits fill the first byte, its lower
// four the high half of the second. So 215, which is 0x0D7, becomes 0x0D 0x70, and 0x1234 first
// loses its top digit and then becomes 0x23 0x40.
TEST (ProtocolEncoders, SystemVersionIsPackedMostSignificantFirst)
{
    struct Case { int version; unsigned char b0, b1; };
    const std::vector<Case> cases = {
        { 102, 0x06, 0x60 },
        { 215, 0x0D, 0x70 },
        { 0x123, 0x12, 0x30 },
        { 999, 0x3E, 0x70 },
        { 0x1234, 0x23, 0x40 },   // bits above 11 are dropped
    };
    for (const auto& c : cases)
    {
        unsigned char out[2] = {};
        UpdateProtocol::setSystemVersion (out, c.version);
        EXPECT_EQ (out[0], c.b0) << c.version;
        EXPECT_EQ (out[1], c.b1) << c.version;
    }
}

//==============================================================================
TEST (ProtocolRequests, FixedCommandsAreOneCodeAndZeros)
{
    struct Case { void (*build) (unsigned char*); unsigned char code; };
    const std::vector<Case> cases = {
        { UpdateProtocol::buildModeChange, 0xF4 },
        { UpdateProtocol::buildProgressCheck, 0xF2 },
    };
    for (const auto& c : cases)
    {
        auto r = filledWith (0xAA);
        c.build (r.data());
        EXPECT_EQ (r[0], c.code);
        for (size_t i = 1; i < r.size(); ++i)
            ASSERT_EQ (r[i], 0) << "byte " << i << " of command 0x" << std::hex << (int) c.code;
    }
}

TEST (ProtocolRequests, StartCommandOfAKnownFileIsExact)
{
    // Images 0 and 3 flagged, image 4 flagged but empty; the others skipped.
    UpdFileBuilder builder;
    builder.setSystemVersion (215);
    // The sizes include an image of exactly one 62-byte chunk and two empty ones, one flagged and
    // one not. The flagged empty image must carry its flag although it adds nothing to the flagged
    // sum.
    const int sizes[7] = { 100, 7, 0, 62, 0, 1, 3 };
    const bool flags[7] = { true, false, false, true, true, false, false };
    for (int i = 0; i < 7; ++i)
    {
        auto& im = builder.image (i);
        im.data.setSize ((size_t) sizes[i]);
        // Adding the image index gives each image its own byte pattern, so that a CRC taken from a
        // neighbour's data does not pass unnoticed.
        for (int b = 0; b < sizes[i]; ++b)
            static_cast<unsigned char*> (im.data.getData())[b] = (unsigned char) (b * 7 + i);
        im.update = flags[i];
    }
    const auto file = builder.build();

    UpdManager parsed;
    // A result of zero counts as failure. The check is an ASSERT because everything below reads
    // the images out of the parsed file.
    ASSERT_NE (parsed.parseUpdData (file.getData(), file.getSize(), (const unsigned char*) "KVX-520 "), 0);

    FirmwareInfo images[7];
    for (int i = 0; i < 7; ++i)
        images[i] = *parsed.getFirmwareInfo (i);

    auto r = filledWith (0xAA);
    UpdateProtocol::buildStart (r.data(), parsed.getSystemVersion(), images, 7);

    // Starting from all zeros means that byte 1, the unused upper bytes of both sums and
    // everything from byte 31 on are compared as zeros too.
    Request expected {};
    expected[0] = 0xF0;
    expected[2] = 0x0D;
    expected[3] = 0x70;
    expected[4] = 173;    // 100 + 7 + 62 + 1 + 3
    expected[7] = 162;    // 100 + 62 + 0
    // Each image takes three bytes from offset 10: its one-based number with the top bit set when
    // flagged, then the CRC, low byte first. Image 3 therefore starts at 10 + 9 = 19 with 4 | 0x80
    // = 0x84.
    for (int k = 0; k < 7; ++k)
    {
        // The CRC comes from the manager's own function, so this test checks where the CRC is
        // placed in the request and not how it is calculated.
        const uint16_t crc = UpdManager::calcCRC16 (images[k].data, (long) sizes[k]);
        expected[(size_t) (10 + 3 * k)] = (unsigned char) ((k + 1) | (flags[k] ? 0x80 : 0));
        expected[(size_t) (11 + 3 * k)] = (unsigned char) (crc & 0xFF);
        expected[(size_t) (12 + 3 * k)] = (unsigned char) (crc >> 8);
    }
    EXPECT_EQ (r, expected);
    EXPECT_EQ (r[10], 0x81);
    EXPECT_EQ (r[19], 0x84);
    EXPECT_EQ (r[22], 0x85);
    EXPECT_EQ (r[13], 0x02);
}

TEST (ProtocolRequests, StartCommandSumsKeepOnlyTheirLow24Bits)
{
    // Sizes alone, no data: the start command reads sizes, CPU ids, flags and CRCs only.
    FirmwareInfo images[7] = {
        flaggedImage (1, 0x1000000, 0x1111),   // exactly 2^24
        skippedImage (2, 0x000010, 0x2222),
        flaggedImage (3, 0x800000, 0x3333),
        flaggedImage (4, 0x800000, 0x4444),
        skippedImage (5, 0, 0),
        skippedImage (6, 0, 0),
        skippedImage (7, 0x000001, 0x7777),
    };
    Request r;
    UpdateProtocol::buildStart (r.data(), 102, images, 7);

    const unsigned long total = 0x1000000 + 0x10 + 0x800000 + 0x800000 + 1;   // 0x2000011
    const unsigned long flagged = 0x1000000 + 0x800000 + 0x800000;             // 0x2000000
    EXPECT_EQ (r[4] | (r[5] << 8) | (r[6] << 16), (int) (total & 0xFFFFFF));
    EXPECT_EQ (r[7] | (r[8] << 8) | (r[9] << 16), (int) (flagged & 0xFFFFFF));
    EXPECT_EQ (r[2], 0x06);
    EXPECT_EQ (r[3], 0x60);
    EXPECT_EQ (r[11], 0x11);
    EXPECT_EQ (r[12], 0x11);
    EXPECT_EQ (r[29], 0x77);
    EXPECT_EQ (r[30], 0x77);
    for (size_t i = 31; i < r.size(); ++i)
        ASSERT_EQ (r[i], 0) << "byte " << i;
}

TEST (ProtocolRequests, BlockAnnouncementCarriesCpuIdAndTruncatedSize)
{
    struct Case { uint8_t cpuId; int64_t size; std::array<unsigned char, 3> sizeBytes; };
    const std::vector<Case> cases = {
        { 3, 0, { 0, 0, 0 } },
        { 1, 0x0A0B0C, { 0x0C, 0x0B, 0x0A } },
        { 7, 0x1FFFFFF, { 0xFF, 0xFF, 0xFF } },
    };
    for (const auto& c : cases)
    {
        auto r = filledWith (0xAA);
        UpdateProtocol::buildBlockSend (r.data(), flaggedImage (c.cpuId, c.size, 0));
        EXPECT_EQ (r[0], 0xF1);
        EXPECT_EQ (r[1], c.cpuId);
        EXPECT_EQ (r[2], c.sizeBytes[0]);
        EXPECT_EQ (r[3], c.sizeBytes[1]);
        EXPECT_EQ (r[4], c.sizeBytes[2]);
        for (size_t i = 5; i < r.size(); ++i)
            ASSERT_EQ (r[i], 0) << "byte " << i;
    }
}

TEST (ProtocolRequests, DataCommandsCutTheImageInto62ByteChunks)
{
    struct Case { int64_t size; int64_t chunks; };
    const std::vector<Case> cases = { { 0, 0 }, { 1, 1 }, { 61, 1 }, { 62, 1 }, { 63, 2 }, { 124, 2 }, { 125, 3 } };

    for (const auto& c : cases)
    {
        std::vector<unsigned char> bytes ((size_t) c.size + 1);
        for (size_t i = 0; i < bytes.size(); ++i)
            bytes[i] = (unsigned char) (i % 251 + 1);   // never 0, so zero fill is visible
        const auto im = flaggedImage (2, c.size, 0, bytes.data());

        ASSERT_EQ (UpdateProtocol::numberOfChunks (c.size), c.chunks) << "size " << c.size;

        std::vector<unsigned char> reassembled;
        for (int64_t n = 0; n < c.chunks; ++n)
        {
            auto r = filledWith (0xAA);
            UpdateProtocol::buildDataSend (r.data(), im, n);
            ASSERT_EQ (r[0], 0xF3);
            ASSERT_EQ (r[1], 2);

            const int64_t carried = std::min<int64_t> (62, c.size - 62 * n);
            for (int64_t i = 0; i < 62; ++i)
            {
                if (i < carried)
                    reassembled.push_back (r[(size_t) (2 + i)]);
                else
                    ASSERT_EQ (r[(size_t) (2 + i)], 0) << "size " << c.size << " chunk " << n << " byte " << 2 + i;
            }
        }
        // The byte behind the image (bytes[size]) must never be read into a chunk.
        EXPECT_EQ (reassembled, std::vector<unsigned char> (bytes.begin(), bytes.begin() + c.size)) << "size " << c.size;
    }
}

TEST (ProtocolRequests, SixtyThreeBytesGiveOneFullAndOneOneByteChunk)
{
    std::vector<unsigned char> bytes (63, 0x5A);
    bytes[62] = 0xC3;
    const auto im = flaggedImage (5, 63, 0, bytes.data());

    Request second;
    UpdateProtocol::buildDataSend (second.data(), im, 1);
    Request expected {};
    expected[0] = 0xF3;
    expected[1] = 5;
    expected[2] = 0xC3;
    EXPECT_EQ (second, expected);
}

//==============================================================================
TEST (ProtocolNames, AnswerAndCpuNamesWithFallbacks)
{
    struct Case { const char* (*lookUp) (int); int value; const char* expected; };
    // Values outside the tables are expected back as text, answers in lower-case hexadecimal and
    // CPU types in decimal. 0xF5 lies just below the first answer code, and 0 and 8 lie on either
    // side of the CPU codes.
    const std::vector<Case> cases = {
        { getResponseString, 0xF6, "MODE_CHANGE" },
        { getResponseString, 0xF9, "RCV_OK" },
        { getResponseString, 0xFC, "COMPLETE" },
        { getResponseString, 0xFF, "DL_NG" },
        { getResponseString, 0, "0x0" },
        { getResponseString, 0x12, "0x12" },
        { getResponseString, 0xF5, "0xf5" },
        { getCpuTypeString, 1, "USB" },
        { getCpuTypeString, 3, "BOOT" },
        { getCpuTypeString, 7, "PN__BOOT" },
        { getCpuTypeString, 8, "8" },
        { getCpuTypeString, 0, "0" },
        { getCpuTypeString, -1, "-1" },
    };
    for (const auto& c : cases)
        EXPECT_STREQ (c.lookUp (c.value), c.expected) << c.value;
}

TEST (ProtocolNames, TablesHoldEveryCodeOnceInOrder)
{
    // Requiring consecutive codes, 0xF6 to 0xFF here and 1 to 7 below, rules out gaps and
    // duplicates in one pass. A new table entry needs these bounds changed.
    for (int i = 0; i < 10; ++i)
        EXPECT_EQ (_responseCode[i].code, 0xF6 + i);
    for (int i = 0; i < 7; ++i)
        EXPECT_EQ (_cpuType[i].code, i + 1);
}

//==============================================================================
class TraceHook : public ::testing::Test
{
protected:
    void SetUp() override { TraceSink::setCallback ([this] (const juce::String& t) { texts.add (t); }); }
    void TearDown() override
    {
        // The callback captures this fixture, so it has to go before the fixture does; a later
        // trace would otherwise write into a destroyed texts.
        TraceSink::setCallback (nullptr);
        // Also reached when a failed ASSERT leaves a test before its own closeFile.
        TraceSink::closeFile();
    }
    juce::StringArray texts;
};

TEST_F (TraceHook, DiscardsWithoutASinkAndFormatsWithOne)
{
    // SetUp has already installed a callback, so it is taken out first to reach the state without
    // a sink.
    TraceSink::setCallback (nullptr);
    EXPECT_FALSE (TraceSink::isActive());
    LogPrintf ("dropped %d\n", 1);
    EXPECT_TRUE (texts.isEmpty());

    // The text dropped above must not turn up once a callback is back; the count of two below
    // would reveal it.
    TraceSink::setCallback ([this] (const juce::String& t) { texts.add (t); });
    LogPrintf ("send HID_UPDATE_COM_START. @%d\n", 123);
    LogPrintf ("ERROR: unexpected response(%s). @%d\n", getResponseString (0), 456);
    ASSERT_EQ (texts.size(), 2);
    EXPECT_EQ (texts[0], "send HID_UPDATE_COM_START. @123\n");
    EXPECT_EQ (texts[1], "ERROR: unexpected response(0x0). @456\n");
}

TEST_F (TraceHook, FileGetsOneStampedLinePerText)
{
    testkit::TemporaryFolder folder ("kvx-trace");
    ASSERT_TRUE (folder.isValid());
    const auto file = folder.getChildFile ("trace.log");
    juce::String error;
    ASSERT_TRUE (TraceSink::openFile (file, error)) << error;
    LogPrintf ("Skip to update %s.\n", getCpuTypeString (5));
    // This text has no newline of its own, to see that it still ends up on a separate line from
    // the one before.
    LogPrintf ("no newline %d", 7);
    // Closed before reading back, so that nothing still held by the stream is missed.
    TraceSink::closeFile();

    juce::StringArray lines;
    lines.addLines (file.loadFileAsString());
    // Blank lines are left out of the count, so a final line end does not matter.
    lines.removeEmptyStrings();
    ASSERT_EQ (lines.size(), 2);
    // "<ms with three decimals> <text>"
    EXPECT_TRUE (lines[0].matchesWildcard ("*.??? Skip to update LCD.", false)) << lines[0];
    EXPECT_TRUE (lines[1].endsWith (" no newline 7")) << lines[1];
    // The stamp is all that stands before the first space; a sign, a unit or a date separator in
    // it would fail.
    EXPECT_TRUE (lines[0].upToFirstOccurrenceOf (" ", false, false).containsOnly ("0123456789."));
}

TEST_F (TraceHook, UnwritableFileIsRefusedWithTheReason)
{
    // The folder in this path is not there, so opening must return false and the message must name
    // the full path.
    juce::String error;
    EXPECT_FALSE (TraceSink::openFile (juce::File ("/nonexistent-dir/trace.txt"), error));
    EXPECT_TRUE (error.contains (juce::File ("/nonexistent-dir/trace.txt").getFullPathName())) << error;
}
