// The update file parser against crafted files: every check, every boundary, the lookup
// next to the executable, and the CRC against its published check values.
#include "UpdFileBuilder.h"
#include "ScopedWorkingDirectory.h"
#include "TemporaryFolder.h"
#include "UpdManager.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <functional>
#include <limits>
#include <memory>
#include <string>
#include <vector>

// Checks an update file parser in memory and from disk. baseFile gives a well-formed file through
// UpdFileBuilder, an edit then spoils chosen bytes, and the parser's result, report and table are
// held against what the case expects. craftedCases serves twice: expectParse judges each case
// parsed from memory, and a disk test requires the same verdict when the bytes come from a file.
// Both rest on one layout: a 36-byte header, then seven records of a 36-byte header, the data and
// a 2-byte CRC. The disk tests use Linux and POSIX calls, which is where environ is needed.
extern char** environ;

namespace
{
    const unsigned char* model() { return reinterpret_cast<const unsigned char*> ("KVX-520 "); }

    // Repeatable filler whose value depends on place and seed, so swapped or shifted images show:
    // seed 1 starts 7, 38, 69, seed 2 starts 14, 45, 76.
    juce::MemoryBlock bytesOf (int n, int seed)
    {
        juce::MemoryBlock b ((size_t) n);
        for (int i = 0; i < n; ++i)
            static_cast<unsigned char*> (b.getData())[i] = (unsigned char) ((i * 31 + seed * 7) & 0xff);
        return b;
    }

    /** Seven images of different sizes (one empty, one not a multiple of 62) and versions,
        every one flagged; system version 102. */
    UpdFileBuilder baseFile()
    {
        UpdFileBuilder b;
        b.setSystemVersion (102);
        // The sizes add up to 484 bytes, which with 302 bytes of headers and CRCs makes a file of
        // 786. The records start at 36, 174, 274, 312, 351, 639 and 684.
        const int sizes[] = { 100, 62, 0, 1, 250, 7, 64 };
        for (int i = 0; i < UpdFileBuilder::numberOfImages; ++i)
        {
            b.image (i).data = bytesOf (sizes[i], i + 1);
            // 0x0101 for image 0 up to 0x0707 for image 6, so a version read from the wrong record
            // is noticed.
            b.image (i).version = (uint16_t) (0x0101 * (i + 1));
            b.image (i).update = true;
        }
        return b;
    }

    int64_t totalImageBytes (const UpdFileBuilder& b)
    {
        int64_t n = 0;
        for (int i = 0; i < UpdFileBuilder::numberOfImages; ++i)
            n += (int64_t) b.image (i).data.getSize();
        return n;
    }

    using Bytes = std::vector<unsigned char>;

    // A vector copy, because edits may also lengthen or shorten the file, not just change bytes.
    Bytes toBytes (const juce::MemoryBlock& m)
    {
        const auto* p = static_cast<const unsigned char*> (m.getData());
        return Bytes (p, p + m.getSize());
    }

    // Writes v low byte first, the order of the size field: 65 becomes 41 00 00 00 in hex. The
    // four bytes must already exist in f, as nothing is appended.
    void putUint32 (Bytes& f, int64_t at, uint32_t v)
    {
        for (int i = 0; i < 4; ++i)
            f[(size_t) at + (size_t) i] = (unsigned char) (v >> (8 * i));
    }

    // Overwrites without the terminating zero, so the bytes after the text keep their values. The
    // text must fit inside f.
    void putText (Bytes& f, int64_t at, const char* text)
    {
        std::memcpy (f.data() + at, text, std::strlen (text));
    }

    //==============================================================================
    /** One crafted file and what the parser must make of it. */
    struct CraftedCase
    {
        const char* name;
        std::function<UpdFileBuilder()> build;                  // the well-formed starting point
        std::function<void (Bytes&, const UpdFileBuilder&)> edit; // bytes changed afterwards
        bool accepted;
        UpdParseReport::Failure failure;
        int failedRecord;                                        // -1 when none
        // Each of the three bytes counts as its distance from '0', digit or not, weighted 100, 10
        // and 1: "1A2" gives 100 + 170 + 2 = 272 and "0/9" gives 0 - 10 + 9 = -1. That -1 happens
        // to equal the value of a parser that has read no header.
        int systemVersion;
        std::function<void (UpdManager&, const UpdFileBuilder&)> checkTable; // may be empty
        int64_t extraBytes = 0;                                  // trailing bytes raise the result
    };

    // A named no-op, since edit is called unchecked and an empty std::function would throw there;
    // checkTable is tested first and may be left empty.
    void noEdit (Bytes&, const UpdFileBuilder&) {}

    std::vector<CraftedCase> craftedCases()
    {
        using F = UpdParseReport;
        // Offsets within a record, as the edits use them: 0 model name, 15 update flag, 20 four
        // version digits, 32 size, 36 data, with the CRC right behind the data. For the empty
        // image 2 the CRC therefore sits at 36.
        return {
            { "well-formed", baseFile, noEdit, true, F::none, -1, 102,
              [] (UpdManager& m, const UpdFileBuilder& b)
              {
                  for (int i = 0; i < 7; ++i)
                  {
                      const auto& img = b.image (i);
                      auto* info = m.getFirmwareInfo (i);
                      EXPECT_EQ (info->cpuId, i + 1);
                      EXPECT_EQ (info->version, img.version);
                      EXPECT_EQ (info->size, (int64_t) img.data.getSize());
                      EXPECT_TRUE (info->isUpdate);
                      EXPECT_EQ (info->crc, UpdManager::calcCRC16 (static_cast<const unsigned char*> (img.data.getData()),
                                                                   (long) img.data.getSize()));
                      // Even the empty image 2 must have a pointer. ASSERT, because the comparison
                      // below reads through it; it leaves this lambda, not the whole test.
                      ASSERT_NE (info->data, nullptr);
                      // Image 2 has no bytes, and its block may give a null pointer, which memcmp
                      // must not get even for length 0.
                      if (img.data.getSize() > 0)
                      {
                          EXPECT_EQ (std::memcmp (info->data, img.data.getData(), img.data.getSize()), 0) << "image " << i;
                      }
                  }
              } },
            { "no image flagged is still accepted",
              [] { auto b = baseFile(); for (int i = 0; i < 7; ++i) b.image (i).update = false; return b; },
              noEdit, true, F::none, -1, 102,
              [] (UpdManager& m, const UpdFileBuilder&) { for (int i = 0; i < 7; ++i) EXPECT_FALSE (m.getFirmwareInfo (i)->isUpdate); } },
            { "small y does not flag", baseFile,
              [] (Bytes& f, const UpdFileBuilder& b) { f[(size_t) b.recordOffset (3) + 15] = 'y'; },
              true, F::none, -1, 102,
              [] (UpdManager& m, const UpdFileBuilder&)
              {
                  EXPECT_FALSE (m.getFirmwareInfo (3)->isUpdate);
                  EXPECT_TRUE (m.getFirmwareInfo (2)->isUpdate);
                  EXPECT_TRUE (m.getFirmwareInfo (4)->isUpdate);
              } },
            { "version digits of both cases and invalid ones", baseFile,
              [] (Bytes& f, const UpdFileBuilder& b)
              {
                  putText (f, b.recordOffset (0) + 20, "abcd");
                  putText (f, b.recordOffset (1) + 20, "ABCD");
                  // A character that is no hex digit counts as 0 in its place: 0, G, 1, 2 gives
                  // 0x0012, which is 18.
                  putText (f, b.recordOffset (2) + 20, "0G12");
                  putText (f, b.recordOffset (3) + 20, "fF9a");
                  // A space and the direct neighbours of the digit ranges: the colon follows 9,
                  // the at sign precedes A and the backquote precedes a. Four zeros give version
                  // 0.
                  putText (f, b.recordOffset (4) + 20, " :@`");
              },
              true, F::none, -1, 102,
              [] (UpdManager& m, const UpdFileBuilder&)
              {
                  EXPECT_EQ (m.getFirmwareInfo (0)->version, 0xABCD);
                  EXPECT_EQ (m.getFirmwareInfo (1)->version, 0xABCD);
                  EXPECT_EQ (m.getFirmwareInfo (2)->version, 18);
                  EXPECT_EQ (m.getFirmwareInfo (3)->version, 0xFF9A);
                  EXPECT_EQ (m.getFirmwareInfo (4)->version, 0);
              } },
            { "only 7 model bytes are compared", baseFile,
              [] (Bytes& f, const UpdFileBuilder& b) { for (int i = 0; i < 7; ++i) f[(size_t) b.recordOffset (i) + 7] = 'X'; },
              true, F::none, -1, 102, {} },
            { "seventh model byte differs", baseFile,
              [] (Bytes& f, const UpdFileBuilder& b) { f[(size_t) b.recordOffset (4) + 6] = '1'; },
              false, F::modelName, 4, 102, {} },
            { "model name is case-sensitive", baseFile,
              [] (Bytes& f, const UpdFileBuilder& b) { putText (f, b.recordOffset (0), "kvx-520"); },
              false, F::modelName, 0, 102, {} },
            { "zero-length image needs CRC 00 00", baseFile,
              [] (Bytes& f, const UpdFileBuilder& b) { f[(size_t) b.recordOffset (2) + 36] = 0x01; },
              false, F::crcMismatch, 2, 102, {} },
            { "CRC of the last image differs", baseFile,
              [] (Bytes& f, const UpdFileBuilder& b) { f[(size_t) b.recordOffset (6) + 36 + 10] ^= 0x40; },
              false, F::crcMismatch, 6, 102, {} },
            { "stored CRC high byte differs", baseFile,
              [] (Bytes& f, const UpdFileBuilder& b) { f[(size_t) b.recordOffset (1) + 36 + 62 + 1] ^= 0x01; },
              false, F::crcMismatch, 1, 102, {} },
            { "trailing bytes are ignored but counted", baseFile,
              [] (Bytes& f, const UpdFileBuilder&) { f.insert (f.end(), 11, 0xEE); },
              true, F::none, -1, 102, {}, 11 },
            { "every image empty: L = 302",
              [] { UpdFileBuilder b; b.setSystemVersion (102); return b; },
              noEdit, false, F::noImageData, -1, 102,
              [] (UpdManager& m, const UpdFileBuilder&)
              {
                  // With no image data the result would be 302 - 302 = 0, the same as a refusal,
                  // hence a failure of its own. The next case adds one byte and is accepted with
                  // result 1.
                  for (int i = 0; i < 7; ++i)
                      EXPECT_EQ (m.getFirmwareInfo (i)->cpuId, i + 1) << "the table is kept for the tools";
              } },
            { "every image empty plus one trailing byte",
              [] { UpdFileBuilder b; b.setSystemVersion (102); return b; },
              [] (Bytes& f, const UpdFileBuilder&) { f.push_back (0); },
              true, F::none, -1, 102, {}, 1 },
            { "system version 000 parses",
              [] { auto b = baseFile(); b.setSystemVersion (0); return b; },
              noEdit, true, F::none, -1, 0, {} },
            { "system version bytes are not checked as digits",
              [] { auto b = baseFile(); b.setSystemVersionBytes ("0/9"); return b; },
              noEdit, true, F::none, -1, -1, {} },
            { "system version letters", [] { auto b = baseFile(); b.setSystemVersionBytes ("1A2"); return b; },
              noEdit, true, F::none, -1, 100 + 17 * 10 + 2, {} },
            { "system version kept when a record fails",
              [] { auto b = baseFile(); b.setSystemVersion (987); return b; },
              [] (Bytes& f, const UpdFileBuilder& b) { f[(size_t) b.recordOffset (0)] = 'Q'; },
              false, F::modelName, 0, 987, {} },
            { "size field 0xFFFFFFFF", baseFile,
              [] (Bytes& f, const UpdFileBuilder& b) { putUint32 (f, b.recordOffset (3) + 32, 0xFFFFFFFFu); },
              false, F::truncatedData, 3, 102, {} },
            { "size field 0x7FFFFFFF", baseFile,
              [] (Bytes& f, const UpdFileBuilder& b) { putUint32 (f, b.recordOffset (0) + 32, 0x7FFFFFFFu); },
              false, F::truncatedData, 0, 102, {} },
            { "size field one more than the file holds", baseFile,
              [] (Bytes& f, const UpdFileBuilder& b) { putUint32 (f, b.recordOffset (6) + 32, 64 + 1); },
              false, F::truncatedData, 6, 102, {} },
            { "size field swallowing the following records", baseFile,
              [] (Bytes& f, const UpdFileBuilder& b)
              {
                  // Record 1 claims everything up to the last CRC: its CRC check then fails
                  // (on data read inside the file) rather than reading past the end.
                  const auto size = (uint32_t) ((int64_t) f.size() - (b.recordOffset (1) + 36) - 2);
                  // For the base file the size becomes 786 - 210 - 2 = 574: data from 210 to 783,
                  // then the last record's CRC at 784 and 785 taken for record 1's.
                  putUint32 (f, b.recordOffset (1) + 32, size);
              },
              false, F::crcMismatch, 1, 102, {} },
        };
    }

    // Holds one parse against its case. The report is checked for accepted files too, where
    // failure must be none and record -1.
    void expectParse (UpdManager& m, const CraftedCase& c, const UpdFileBuilder& b, int result, int64_t length)
    {
        const auto& report = m.getParseReport();
        // 302 is what a file holds besides image data: 36 + 7 * (36 + 2). The base file gives 786
        // - 302 = 484.
        EXPECT_EQ (result, c.accepted ? length - 302 : 0);
        EXPECT_EQ (report.failure, c.failure) << report.describe();
        EXPECT_EQ (report.record, c.failedRecord) << report.describe();
        EXPECT_EQ (m.getSystemVersion(), c.systemVersion);
        if (c.accepted)
        {
            // The same number reckoned from the images: with 11 trailing bytes, 797 - 302 = 495 =
            // 484 + 11.
            EXPECT_EQ (result, totalImageBytes (b) + c.extraBytes);
        }
        if (c.checkTable)
            c.checkTable (m, b);
        if (! c.accepted)
        {
            // Looks at the whole table, since records before the failing one were well-formed and
            // could still carry a pointer.
            for (int i = 0; i < 7; ++i)
                EXPECT_EQ (m.getFirmwareInfo (i)->data, nullptr) << "no pointer into a freed buffer";
        }
    }
}

//==============================================================================
TEST (UpdCrc, PublishedCheckValues)
{
    struct Case { std::string data; uint16_t crc; };
    // The CRC starts from 0, so no bytes and a run of zero bytes both give 0. The 32 zeros are
    // built by count, as a string made from a literal would end at its first zero.
    const std::vector<Case> cases = {
        { "", 0x0000 },
        { "123456789", 0x31C3 },   // the CRC-16/XMODEM check value
        { "A", 0x58E5 },
        { "\xFF", 0x1EF0 },
        { std::string (32, '\0'), 0x0000 },
    };
    for (const auto& c : cases)
        EXPECT_EQ (UpdManager::calcCRC16 (reinterpret_cast<const unsigned char*> (c.data.data()), (long) c.data.size()), c.crc)
            << "data of " << c.data.size() << " bytes";
    EXPECT_EQ (UpdManager::calcCRC16 (nullptr, 0), 0x0000);

    // Going on from the CRC of a first part gives the CRC of the whole, wherever it is cut.
    const std::string check = "123456789";
    const auto* bytes = reinterpret_cast<const unsigned char*> (check.data());
    // Both ends count: cut 0 starts from an empty first part, whose CRC is 0, and cut 9 leaves no
    // second part, so the value handed in must come back unchanged.
    for (long cut = 0; cut <= (long) check.size(); ++cut)
        EXPECT_EQ (UpdManager::calcCRC16 (bytes + cut, (long) check.size() - cut, UpdManager::calcCRC16 (bytes, cut)), 0x31C3)
            << "cut after " << cut << " bytes";
}

TEST (UpdHexDigit, EveryByte)
{
    for (int c = 0; c < 256; ++c)
    {
        // Anything but a hex digit gives 0, the same as '0' itself, so a caller cannot tell them
        // apart; the version cases above expect just that.
        int expected = 0;
        if (c >= '0' && c <= '9') expected = c - '0';
        else if (c >= 'a' && c <= 'f') expected = c - 'a' + 10;
        else if (c >= 'A' && c <= 'F') expected = c - 'A' + 10;
        EXPECT_EQ (UpdManager::ConvertAsciiToHex ((unsigned char) c), expected) << "byte " << c;
    }
}

// Builds, edits and parses each case in memory, with a new parser each time. The builder is kept
// next to the bytes, since the edits ask it for offsets and expectParse for the image sizes.
TEST (UpdParse, CraftedFiles)
{
    for (const auto& c : craftedCases())
    {
        SCOPED_TRACE (c.name);
        const auto builder = c.build();
        auto bytes = toBytes (builder.build());
        c.edit (bytes, builder);

        UpdManager m;
        const int result = m.parseUpdData (bytes.data(), bytes.size(), model());
        expectParse (m, c, builder, result, (int64_t) bytes.size());
    }
}

// The file cut short at every boundary of the format: each must be refused as truncated,
// naming the record, without reading past the end (the sanitizer build checks the latter).
TEST (UpdParse, TruncatedAtEveryBoundary)
{
    using F = UpdParseReport;
    const auto builder = baseFile();
    const auto full = toBytes (builder.build());

    struct Cut { int64_t length; F::Failure failure; int record; };
    // These are shorter than the 36-byte header, so no record is at fault and the report names -1.
    std::vector<Cut> cuts = { { 0, F::truncatedHeader, -1 }, { 1, F::truncatedHeader, -1 },
                              { 22, F::truncatedHeader, -1 }, { 35, F::truncatedHeader, -1 } };
    for (int i = 0; i < 7; ++i)
    {
        // Image 3, one byte long and starting at 312, gives the cuts 312, 344, 347, 348, 349 and
        // 350; 351 is already the start of image 4.
        const auto start = builder.recordOffset (i);
        const auto size = (int64_t) builder.image (i).data.getSize();
        cuts.push_back ({ start, F::truncatedRecord, i });                       // the record is missing
        cuts.push_back ({ start + 32, F::truncatedRecord, i });                  // before its size field
        cuts.push_back ({ start + 35, F::truncatedRecord, i });                  // one byte of the header short
        cuts.push_back ({ start + 36, F::truncatedData, i });                    // header only
        // For sizes 0 and 1 half the size is 0, which would repeat the header-only cut above.
        if (size > 1)
            cuts.push_back ({ start + 36 + size / 2, F::truncatedData, i });     // inside the data
        cuts.push_back ({ start + 36 + size, F::truncatedData, i });             // no CRC
        cuts.push_back ({ start + 36 + size + 1, F::truncatedData, i });         // half the CRC
    }
    // The last cut must be one byte short of the file, 684 + 36 + 64 + 1 = 785 of 786. This ties
    // the offsets reckoned here to the layout the builder writes.
    ASSERT_EQ (cuts.back().length, (int64_t) full.size() - 1);

    for (const auto& cut : cuts)
    {
        SCOPED_TRACE ("cut at " + std::to_string (cut.length));
        // An exact-size heap copy, so that any read past the end is a sanitizer report.
        std::unique_ptr<unsigned char[]> exact (new unsigned char[(size_t) juce::jmax<int64_t> (cut.length, 1)]);
        std::memcpy (exact.get(), full.data(), (size_t) cut.length);

        UpdManager m;
        EXPECT_EQ (m.parseUpdData (exact.get(), (size_t) cut.length, model()), 0);
        EXPECT_EQ (m.getParseReport().failure, cut.failure) << m.getParseReport().describe();
        EXPECT_EQ (m.getParseReport().record, cut.record);
        // The version needs the header alone: from 36 bytes on it is 102 whatever the records
        // lack, below that it is -1.
        EXPECT_EQ (m.getSystemVersion(), cut.length >= 36 ? 102 : -1);
    }
}

TEST (UpdParse, ModelStringShorterThanSevenBytesIsNotReadPastItsEnd)
{
    const auto file = baseFile().build();
    // Four bytes with the terminator. A compare of seven bytes would run past them; the zero
    // against the '-' in the file must settle the matter.
    const char shortModel[] = "KVX";
    UpdManager m;
    EXPECT_EQ (m.parseUpdData (file.getData(), file.getSize(), reinterpret_cast<const unsigned char*> (shortModel)), 0);
    EXPECT_EQ (m.getParseReport().failure, UpdParseReport::modelName);
    EXPECT_EQ (m.getParseReport().record, 0);
}

TEST (UpdParse, ReasonNamesRecordAndCheck)
{
    struct Case { const char* name; std::function<void (Bytes&, const UpdFileBuilder&)> edit; const char* reason; };
    // The first text is split after \x01 because a hex escape takes every hex digit that follows
    // it. The CRC is stored low byte first, so 34 12 reads 0x1234. The size 4000000000 is above
    // 2147483647 and must not come out as a negative number.
    const std::vector<Case> cases = {
        { "model", [] (Bytes& f, const UpdFileBuilder& b) { putText (f, b.recordOffset (5), "KVX\x01""52Z"); },
          "record 5 (PNL): model name \"KVX\\x0152Z\" differs from \"KVX-520\"" },
        { "crc", [] (Bytes& f, const UpdFileBuilder& b) { f[(size_t) b.recordOffset (2) + 36] = 0x34; f[(size_t) b.recordOffset (2) + 37] = 0x12; },
          "record 2 (BOOT): CRC stored 0x1234, computed 0x0000" },
        { "size", [] (Bytes& f, const UpdFileBuilder& b) { putUint32 (f, b.recordOffset (6) + 32, 4000000000u); },
          "record 6 (PN__BOOT): size 4000000000 does not fit: the file ends before its data and CRC" },
        { "short", [] (Bytes& f, const UpdFileBuilder&) { f.resize (10); },
          "truncated: 10 bytes, shorter than the 36-byte header" },
        { "record header", [] (Bytes& f, const UpdFileBuilder& b) { f.resize ((size_t) b.recordOffset (1) + 20); },
          "record 1 (DSP): truncated: the file ends inside the record header" },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const auto builder = baseFile();
        auto bytes = toBytes (builder.build());
        c.edit (bytes, builder);
        UpdManager m;
        EXPECT_EQ (m.parseUpdData (bytes.data(), bytes.size(), model()), 0);
        // Compared word for word, so a new wording in describe() has to be repeated in the table
        // above.
        EXPECT_EQ (m.getParseReport().describe(), juce::String (c.reason));
    }
}

// A parser object that is reused must not keep anything of the earlier file.
TEST (UpdParse, SecondParseForgetsTheFirst)
{
    const auto good = baseFile().build();
    UpdManager m;
    // ASSERT, since the checks below prove nothing unless the first parse filled the table.
    ASSERT_NE (m.parseUpdData (good.getData(), good.getSize(), model()), 0);
    ASSERT_NE (m.getFirmwareInfo (0)->data, nullptr);

    // Twenty bytes end inside the header, so this parse has no version or record of its own to put
    // in place of the old ones; they must be cleared.
    EXPECT_EQ (m.parseUpdData (good.getData(), 20, model()), 0);
    EXPECT_EQ (m.getSystemVersion(), -1);
    for (int i = 0; i < 7; ++i)
    {
        EXPECT_EQ (m.getFirmwareInfo (i)->data, nullptr);
        EXPECT_EQ (m.getFirmwareInfo (i)->size, 0);
    }

    // A failure must not stick either: the same object takes the good file again.
    ASSERT_NE (m.parseUpdData (good.getData(), good.getSize(), model()), 0);
    EXPECT_EQ (m.getSystemVersion(), 102);
}

TEST (UpdParse, IndexOutsideTheTableGivesNull)
{
    UpdManager m;
    // The seven entries exist before any parse, so the valid indexes below give a pointer even on
    // a new parser.
    EXPECT_EQ (m.getNumberOfFirmware(), 7);
    EXPECT_EQ (m.getSystemVersion(), -1);
    for (int index : { -1, 7, 100, std::numeric_limits<int>::min() })
        EXPECT_EQ (m.getFirmwareInfo (index), nullptr) << index;
    for (int index = 0; index < 7; ++index)
        EXPECT_NE (m.getFirmwareInfo (index), nullptr);
}

//==============================================================================
class UpdFileOnDisk : public ::testing::Test
{
protected:
    // A fatal failure here makes gtest skip the test body, which would otherwise work with an
    // empty path.
    void SetUp() override { ASSERT_TRUE (m_folder.isValid()); }

    // gtest calls this also when an ASSERT ended the test, so files placed outside m_folder do not
    // stay behind.
    void TearDown() override
    {
        for (auto& f : m_cleanup)
            f.deleteRecursively();
    }

    // Call it before writing the file, so that one whose write fails half-way is deleted too.
    juce::File remember (const juce::File& f) { m_cleanup.push_back (f); return f; }

    /** The test's own temporary folder, removed after it. */
    juce::File tempDir() const { return m_folder.getFile(); }

    testkit::TemporaryFolder m_folder { "kvx-upd-test" };
    std::vector<juce::File> m_cleanup;
};

TEST_F (UpdFileOnDisk, FoundOnlyNextToTheExecutable)
{
    const auto file = baseFile().build();
    // Random, since the file goes next to the executable, a folder that test processes running in
    // parallel may share.
    const auto name = "kvx-test-" + juce::String::toHexString (juce::Random::getSystemRandom().nextInt64()) + ".upd";

    // The directory must be the running program's own, whatever the working directory.
    const auto exeDir = juce::File ("/proc/self/exe").getLinkedTarget().getParentDirectory();
    // On Linux /proc/self/exe is a link to the running program's file, which gives the folder
    // independently of argv[0].
    EXPECT_EQ (UpdManager::getUpdateFileDirectory(), exeDir);

    // A copy in the working directory and in a temporary folder is not found.
    const auto elsewhere = tempDir();
    ASSERT_TRUE (elsewhere.getChildFile (name).replaceWithData (file.getData(), file.getSize()));
    // Destroyed at the end of the test body, so the old working directory is back before the
    // fixture removes this one.
    const testkit::ScopedWorkingDirectory inElsewhere (elsewhere);
    ASSERT_TRUE (inElsewhere.isChanged());
    {
        UpdManager m;
        // A bare name opened as it stands would be found here, in the working directory;
        // cannotOpen shows that the lookup does not do that.
        EXPECT_EQ (m.parseUpdFile (name, model()), 0);
        EXPECT_EQ (m.getParseReport().failure, UpdParseReport::cannotOpen);
    }

    const auto beside = remember (exeDir.getChildFile (name));
    ASSERT_TRUE (beside.replaceWithData (file.getData(), file.getSize()));
    {
        UpdManager m;
        // Same name, same bytes: the place alone makes the difference. The result is 786 - 302 =
        // 484.
        EXPECT_EQ (m.parseUpdFile (name, model()), (int) file.getSize() - 302);
        EXPECT_EQ (m.getSystemVersion(), 102);
    }
}

TEST_F (UpdFileOnDisk, UnreadableOrTooLargeFiles)
{
    const auto dir = tempDir();
    // One parser for the whole test: the good file at the end shows that the refusals leave it
    // usable.
    UpdManager m;

    EXPECT_EQ (m.parseUpdFileAt (dir.getChildFile ("missing.upd"), model()), 0);
    EXPECT_EQ (m.getParseReport().failure, UpdParseReport::cannotOpen);

    EXPECT_EQ (m.parseUpdFileAt (dir, model()), 0);
    EXPECT_EQ (m.getParseReport().failure, UpdParseReport::cannotOpen);

    // A sparse file of 2^31 bytes: one more than a signed 32-bit length holds. It must be
    // refused from its length alone, before any buffer is allocated.
    const auto big = dir.getChildFile ("big.upd");
    {
        // The stream just creates the empty file; the block closes it before truncate sets the
        // length.
        juce::FileOutputStream out (big);
        ASSERT_TRUE (out.openedOk());
    }
    ASSERT_EQ (::truncate (big.getFullPathName().toRawUTF8(), (off_t) 0x80000000LL), 0);
    EXPECT_EQ (m.parseUpdFileAt (big, model()), 0);
    EXPECT_EQ (m.getParseReport().failure, UpdParseReport::tooLarge);
    EXPECT_EQ (m.getSystemVersion(), -1);

    const auto good = baseFile().build();
    const auto ok = dir.getChildFile ("ok.upd");
    ASSERT_TRUE (ok.replaceWithData (good.getData(), good.getSize()));
    EXPECT_EQ (m.parseUpdFileAt (ok, model()), (int) good.getSize() - 302);
}

// Started through PATH, a program sees only its bare name in argv[0], which is all the
// loader reports for the main program; the lookup must still find the program's own
// directory and not the working directory. The previous test is run again in a child that
// is given exactly such an argv[0].
TEST_F (UpdFileOnDisk, FoundWhenStartedByBareName)
{
    const auto self = juce::File ("/proc/self/exe").getLinkedTarget();
    std::string path = self.getFullPathName().toStdString();
    std::string bareName = self.getFileName().toStdString();
    // Picks the one test, so the child does not run this one and start children without end. The
    // filter has to follow if that test is renamed, as one that matches nothing runs nothing.
    std::string filter = "--gtest_filter=UpdFileOnDisk.FoundOnlyNextToTheExecutable";
    char* argv[] = { bareName.data(), filter.data(), nullptr };

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init (&actions);
    // Keeps the child's test report out of this one; its standard error still comes through.
    posix_spawn_file_actions_addopen (&actions, 1, "/dev/null", O_WRONLY, 0);
    pid_t pid = 0;
    // The file to run is given by full path, apart from argv[0], so the bare name is just what the
    // child sees. posix_spawn returns an error number, hence the comparison with 0.
    ASSERT_EQ (posix_spawn (&pid, path.c_str(), &actions, nullptr, argv, environ), 0);
    posix_spawn_file_actions_destroy (&actions);
    int status = 0;
    ASSERT_EQ (waitpid (pid, &status, 0), pid);
    // A child ended by a signal has no exit status to read, so this comes first.
    ASSERT_TRUE (WIFEXITED (status));
    EXPECT_EQ (WEXITSTATUS (status), 0) << "the lookup failed when started as '" << bareName << "'";
}

// The parse from a file decides a file whose first record lacks the model name from its first
// 72 bytes; every verdict must still be the one the whole bytes give, for every crafted file
// and every length around the records' headers.
TEST_F (UpdFileOnDisk, FromAFileTheVerdictIsTheOneTheWholeBytesGive)
{
    std::vector<std::pair<juce::String, Bytes>> files;
    for (const auto& c : craftedCases())
    {
        const auto builder = c.build();
        auto bytes = toBytes (builder.build());
        c.edit (bytes, builder);
        files.emplace_back (c.name, bytes);
    }
    auto bogus = toBytes (baseFile().build());
    // Seven bytes over the model name of record 0, which starts right after the 36-byte file
    // header.
    putText (bogus, 36, "NOT-KVX");
    // Lengths around the edges: 35 and 36 for the file header, 43 = 36 + 7 for the end of the
    // model name, 71 to 73 for the end of the first record's header at 72. 200 lies in record 1,
    // which starts at 174.
    for (size_t length : { (size_t) 0, (size_t) 35, (size_t) 36, (size_t) 43, (size_t) 71, (size_t) 72, (size_t) 73, (size_t) 200 })
    {
        files.emplace_back ("bogus cut to " + juce::String ((int) length), Bytes (bogus.begin(), bogus.begin() + (long) juce::jmin (length, bogus.size())));
        const auto good = toBytes (baseFile().build());
        files.emplace_back ("good cut to " + juce::String ((int) length), Bytes (good.begin(), good.begin() + (long) juce::jmin (length, good.size())));
    }

    const auto file = tempDir().getChildFile ("case.upd");
    for (const auto& [name, bytes] : files)
    {
        SCOPED_TRACE (name);
        if (bytes.empty())
        {
            // juce's replaceWithData deletes the file when given no bytes, and the parse would
            // then report cannotOpen instead of a truncated header.
            ASSERT_TRUE (file.create().wasOk());
        }
        else
        {
            ASSERT_TRUE (file.replaceWithData (bytes.data(), bytes.size()));
        }
        UpdManager fromMemory, fromFile;
        const int memoryResult = fromMemory.parseUpdData (bytes.data(), bytes.size(), model());
        const int fileResult = fromFile.parseUpdFileAt (file, model());
        EXPECT_EQ (fileResult, memoryResult);
        EXPECT_EQ (fromFile.getParseReport().failure, fromMemory.getParseReport().failure);
        EXPECT_EQ (fromFile.getParseReport().record, fromMemory.getParseReport().record);
        // The text carries numbers such as the file's length, so it also shows whether the file
        // parse reports on the whole file or on the part it read.
        EXPECT_EQ (fromFile.getParseReport().describe(), fromMemory.getParseReport().describe());
        EXPECT_EQ (fromFile.getSystemVersion(), fromMemory.getSystemVersion());
        file.deleteFile();
    }
}

// A large file that is no update file is refused by its first record, and the report gives its
// real length, not the part that was read. (How little is read and how quickly: the parse
// benchmark, kvx_bench_parse, prints the figures.)
TEST_F (UpdFileOnDisk, LargeBogusFileIsRefusedByItsFirstRecord)
{
    const auto big = tempDir().getChildFile ("big.upd");
    auto lead = toBytes (baseFile().build());
    putText (lead, 36, "MP3-DAT");
    ASSERT_TRUE (big.replaceWithData (lead.data(), 72));
    // 2147483647, one less than the length refused as too large, so the refusal has to come from
    // the model name.
    constexpr int64_t length = 0x7fffffffLL;   // the largest length the format allows
    // Lengthens the file from 72 bytes with zeros, which need not take up disk space where the
    // file system keeps holes.
    ASSERT_EQ (::truncate (big.getFullPathName().toRawUTF8(), (off_t) length), 0);

    UpdManager m;
    EXPECT_EQ (m.parseUpdFileAt (big, model()), 0);
    EXPECT_EQ (m.getParseReport().failure, UpdParseReport::modelName);
    EXPECT_EQ (m.getParseReport().record, 0);
    EXPECT_EQ (m.getParseReport().foundModel, "MP3-DAT");
    EXPECT_EQ (m.getParseReport().fileLength, length);
    // The file header is intact, so its version is kept although the first record is refused.
    EXPECT_EQ (m.getSystemVersion(), 102);
}
