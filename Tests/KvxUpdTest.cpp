// kvx-upd as a program: exit statuses, the JSON, the reason line on stderr, pack round trips,
// and the sample file the build packs.
#include "UpdFileBuilder.h"
#include "UpdFileReport.h"
#include "UpdManager.h"
#include "ProgramRun.h"
#include "TemporaryFolder.h"

#include <gtest/gtest.h>

#include <sys/mount.h>
#include <sys/stat.h>

#include <cstring>
#include <functional>
#include <vector>

namespace
{
    using ToolRun = testkit::ProgramRun;

    // Makes n repeatable bytes, so a test can call it again with the same arguments instead of
    // keeping the data. Byte i is i * 17 + seed * 29 modulo 256: seed 1 starts 29, 46, 63. The
    // seed shifts the start, which tells images apart when they get swapped. The largest n used
    // here, 0x1000001, keeps i * 17 within an int.
    juce::MemoryBlock bytesOf (int n, int seed)
    {
        juce::MemoryBlock b ((size_t) n);
        for (int i = 0; i < n; ++i)
            static_cast<unsigned char*> (b.getData())[i] = (unsigned char) ((i * 17 + seed * 29) & 0xff);
        return b;
    }

    // The accepted file that other tests damage or compare with. Its sizes cover an empty image
    // that is still flagged (1), one of exactly 62 bytes and one of 63, and they add up to 1432
    // bytes, a sum that a reason text further down depends on. Only image 4 is not flagged.
    // Changing a size, version or flag here changes expected values in several tests.
    UpdFileBuilder baseFile()
    {
        UpdFileBuilder b;
        b.setSystemVersion (215);
        const int sizes[] = { 300, 0, 62, 63, 5, 1000, 2 };
        for (int i = 0; i < 7; ++i)
        {
            b.image (i).data = bytesOf (sizes[i], i);
            b.image (i).version = (uint16_t) (0x1000 + i);
            b.image (i).update = i != 4;
        }
        return b;
    }

    /** Parses stdout that must be exactly one JSON object on one line. */
    juce::var parseJsonLine (const juce::String& out)
    {
        // These checks do not stop the caller: after a failure it gets whatever was parsed, and
        // looking up a property in a var that is no object gives a void var. Callers therefore
        // assert on an array before they index into it.
        EXPECT_TRUE (out.startsWith ("{") && out.endsWith ("}\n")) << out;
        // The closing newline is trimmed first, so any newline still found lies inside the object,
        // as it would in indented JSON.
        EXPECT_EQ (out.trimEnd().indexOfChar ('\n'), -1) << "one line only";
        juce::var v;
        EXPECT_TRUE (juce::JSON::parse (out, v).wasOk()) << out;
        EXPECT_TRUE (v.isObject()) << out;
        return v;
    }

    // GoogleTest builds a new fixture object for each test, so each test works in a folder of its
    // own and file names may repeat between tests.
    class KvxUpdTool : public ::testing::Test
    {
    protected:
        // A fatal failure here makes GoogleTest skip the test body, so no test writes into a
        // folder that was not created.
        void SetUp() override { ASSERT_TRUE (m_folder.isValid()); }

        juce::File write (const juce::String& name, const void* data, size_t size)
        {
            // Not File::replaceWithData, which deletes the file instead of writing 0 bytes.
            auto f = m_dir.getChildFile (name);
            // FileOutputStream appends to a file that exists. Tests that write the same name once
            // per case would otherwise get the new bytes behind the old ones.
            f.deleteFile();
            juce::FileOutputStream out (f);
            // Opening the stream already creates the file, so size 0 needs no write. That also
            // lets a caller pass a null pointer with size 0, as PackRoundTrip does for its empty
            // image.
            EXPECT_TRUE (out.openedOk() && (size == 0 || out.write (data, size)));
            // The stream buffers, so a failed write may show only once the buffer is flushed; the
            // status is read after that.
            out.flush();
            EXPECT_TRUE (out.getStatus().wasOk());
            return f;
        }
        juce::File write (const juce::String& name, const juce::MemoryBlock& m) { return write (name, m.getData(), m.getSize()); }

        // Runs the built tool with these arguments and hands back its exit status, stdout and
        // stderr separately, since the tests also check which of the two streams a message goes
        // to.
        ToolRun run (const juce::StringArray& args) { return testkit::runProgram (KVX_UPD_PROGRAM, args); }

        testkit::TemporaryFolder m_folder { "kvx-upd-cli" };
        // Initialised from m_folder, so it has to stay declared after it: members are initialised
        // in the order of their declaration.
        const juce::File m_dir = m_folder.getFile();
    };

    using Bytes = juce::MemoryBlock;
    // Overwrites one byte in place, with no range check: the offset must lie inside the block.
    void poke (Bytes& f, int64_t at, unsigned char v) { static_cast<unsigned char*> (f.getData())[at] = v; }
}

//==============================================================================
// inspect on crafted files: the verdict, the exit status, the JSON and the reason line agree.
TEST_F (KvxUpdTool, InspectVerdicts)
{
    struct Case
    {
        const char* name;
        // Builds the damaged file from the shared base. A case that changes the builder itself
        // takes it by value, so the change stays in a copy and the next case starts from the
        // untouched base.
        std::function<Bytes (const UpdFileBuilder&)> file;
        int status;
        const char* reason;          // nullptr when accepted; else a part of the reason
        // The header's version is reported even when a record behind it is rejected; it is void
        // only when the file is too short to hold the header.
        juce::var systemVersion;     // void for null
        // How many images the JSON lists: none once a record fails its checks, all 7 when the
        // records are sound and only the version or the emptiness of the file is refused.
        int images;
    };
    const auto base = baseFile();
    // The patched offsets count from the record's start. Data begins at 36, so + 36 + 5 is data
    // byte 5 of BOOT, which was 0x8F. Byte 2 is the X of the model name. Byte 35 is the highest
    // byte of the little-endian size, so USB's 300 (0x0000012C) becomes 0xFF00012C, or 4278190380.
    // Cutting PNL at + 40 leaves 4 of its 1000 data bytes. In "0/0" the slash is the character
    // before '0' and counts as -1 in the tens place, which makes -10.
    const std::vector<Case> cases = {
        { "accepted", [] (const UpdFileBuilder& b) { return b.build(); }, 0, nullptr, 215, 7 },
        { "CRC of BOOT", [] (const UpdFileBuilder& b) { auto f = b.build(); poke (f, b.recordOffset (2) + 36 + 5, 0xAA); return f; },
          2, "record 2 (BOOT): CRC stored 0x", 215, 0 },
        { "model name of LCD", [] (const UpdFileBuilder& b) { auto f = b.build(); poke (f, b.recordOffset (4) + 2, '_'); return f; },
          2, "record 4 (LCD): model name \"KV_-520\" differs from \"KVX-520\"", 215, 0 },
        { "truncated header", [] (const UpdFileBuilder& b) { auto f = b.build(); f.setSize (30); return f; },
          2, "shorter than the 36-byte header", juce::var(), 0 },
        { "truncated data of PNL", [] (const UpdFileBuilder& b) { auto f = b.build(); f.setSize ((size_t) b.recordOffset (5) + 40); return f; },
          2, "record 5 (PNL): size 1000 does not fit", 215, 0 },
        { "size field of USB", [] (const UpdFileBuilder& b) { auto f = b.build(); poke (f, b.recordOffset (0) + 35, 0xFF); return f; },
          2, "record 0 (USB): size 4278190380 does not fit", 215, 0 },
        { "system version 000", [] (UpdFileBuilder b) { b.setSystemVersion (0); return b.build(); },
          2, "system version 000 is not positive", 0, 7 },
        { "system version negative", [] (UpdFileBuilder b) { b.setSystemVersionBytes ("0/0"); return b.build(); },
          2, "system version -10 is not positive", -10, 7 },
        { "every image empty", [] (const UpdFileBuilder&) { UpdFileBuilder e; e.setSystemVersion (300); return e.build(); },
          2, "every image is empty", 300, 7 },
        { "empty file", [] (const UpdFileBuilder&) { return Bytes(); }, 2, "truncated: 0 bytes", juce::var(), 0 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const auto file = write ("case.upd", c.file (base));

        const auto json = run ({ "inspect", file.getFullPathName(), "--json" });
        EXPECT_EQ (json.exitCode, c.status) << json.err;
        const auto v = parseJsonLine (json.out);
        EXPECT_EQ ((bool) v["accepted"], c.reason == nullptr);
        // A void var converts to 0, and 0 is also the true value in the version 000 case. Whether
        // the field is null is therefore compared before its number.
        EXPECT_EQ (v["systemVersion"].isVoid(), c.systemVersion.isVoid());
        if (! c.systemVersion.isVoid())
        {
            EXPECT_EQ ((int) v["systemVersion"], (int) c.systemVersion);
        }
        // size() is 0 for a var that is no array, which would pass for the cases that expect no
        // images, so the type is asserted first.
        ASSERT_TRUE (v["images"].isArray());
        EXPECT_EQ (v["images"].size(), c.images);

        // The same file again in the text form: its verdict and exit status have to agree with the
        // JSON form, and the reason on stderr is checked against the JSON's own wording below.
        const auto text = run ({ "inspect", file.getFullPathName() });
        EXPECT_EQ (text.exitCode, c.status);
        if (c.reason == nullptr)
        {
            EXPECT_TRUE (v["reason"].isVoid());
            EXPECT_TRUE (json.err.isEmpty()) << json.err;
            EXPECT_TRUE (text.out.contains ("\naccepted\n")) << text.out;
        }
        else
        {
            // The case holds only a part of the reason, enough to name the record and the fault;
            // the full wording is tied down by comparing the two output forms.
            EXPECT_TRUE (v["reason"].toString().contains (c.reason)) << v["reason"].toString();
            // One line on stderr, naming the file and the same reason as the JSON.
            EXPECT_EQ (text.err, "kvx-upd: " + file.getFullPathName() + ": rejected: " + v["reason"].toString() + "\n");
            EXPECT_TRUE (text.out.contains ("rejected: ")) << text.out;
        }
    }
}

TEST_F (KvxUpdTool, InspectJsonFieldsMatchTheFile)
{
    const auto b = baseFile();
    const auto file = write ("KVX-520_UP.upd", b.build());
    const auto r = run ({ "inspect", "--json", file.getFullPathName() });
    ASSERT_EQ (r.exitCode, 0) << r.err;
    const auto v = parseJsonLine (r.out);
    // In record order: the index counts from 0 and cpuId from 1, so PN__BOOT has index 6 and cpuId
    // 7. The same names and numbers select an image in pack's --image option.
    const char* names[] = { "USB", "DSP", "BOOT", "UPD", "LCD", "PNL", "PN__BOOT" };
    // Has to stop the test when it fails, because the loop indexes the array up to 6 and var does
    // not allow an index out of range.
    ASSERT_EQ (v["images"].size(), 7);
    for (int i = 0; i < 7; ++i)
    {
        SCOPED_TRACE (i);
        const auto& img = v["images"][i];
        const auto& src = b.image (i);
        EXPECT_EQ ((int) img["index"], i);
        EXPECT_EQ ((int) img["cpuId"], i + 1);
        EXPECT_EQ (img["cpu"].toString(), names[i]);
        EXPECT_EQ ((int) img["version"], src.version);
        EXPECT_EQ ((juce::int64) img["size"], (juce::int64) src.data.getSize());
        // Calculated afresh from the source bytes with the updater's own function, not read back
        // from the built file. Image 1 is empty, so a CRC over no bytes is compared too.
        EXPECT_EQ ((int) img["crc"], UpdManager::calcCRC16 (static_cast<const unsigned char*> (src.data.getData()), (long) src.data.getSize()));
        EXPECT_EQ ((bool) img["update"], src.update);
    }

    // The listing shows the system version as 2.15 and every image once.
    const auto text = run ({ "inspect", file.getFullPathName() });
    EXPECT_TRUE (text.out.contains ("system version: 2.15 (215)")) << text.out;
    EXPECT_TRUE (text.out.contains ("PN__BOOT")) << text.out;
    // Versions are listed in hexadecimal; 0x1004 belongs to image 4, the one without the update
    // flag, so an image that is not flagged has to appear as well.
    EXPECT_TRUE (text.out.contains ("0x1004")) << text.out;
}

// What cannot be opened as a regular file is refused at once with the system's reason or the
// kind of file; the text form says only that (a FIFO would block the open for ever).
TEST_F (KvxUpdTool, InspectUnreadable)
{
    // Nobody opens this FIFO for writing, so a tool that simply opened it for reading would hang
    // here instead of failing.
    const auto fifo = m_dir.getChildFile ("fifo.upd");
    ASSERT_EQ (mkfifo (fifo.getFullPathName().toRawUTF8(), 0644), 0);
    struct Case { juce::String path; const char* reason; };
    const std::vector<Case> cases {
        { m_dir.getChildFile ("missing.upd").getFullPathName(), "No such file or directory" },
        { m_dir.getFullPathName(), "is a directory" },
        { fifo.getFullPathName(), "is a FIFO" },
        { "/dev/zero", "is a character device" },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.path);
        const auto reason = "cannot open " + c.path + ": " + c.reason;
        // With --json a file that cannot be opened still gives a complete object on stdout, not
        // accepted and with a null version, so a script can parse the output whatever happened.
        // The reason goes to stderr as well.
        const auto r = run ({ "inspect", c.path, "--json" });
        EXPECT_EQ (r.exitCode, 2);
        const auto v = parseJsonLine (r.out);
        EXPECT_FALSE ((bool) v["accepted"]);
        EXPECT_EQ (v["reason"].toString(), reason);
        EXPECT_TRUE (v["systemVersion"].isVoid());
        EXPECT_TRUE (r.err.contains (reason)) << r.err;

        // The text form prints no listing at all here: stdout stays empty and stderr holds exactly
        // one line.
        const auto text = run ({ "inspect", c.path });
        EXPECT_EQ (text.exitCode, 2);
        EXPECT_EQ (text.out, "");
        EXPECT_EQ (text.err, "kvx-upd: " + reason + "\n");
    }
}

//==============================================================================
TEST_F (KvxUpdTool, PackRoundTrip)
{
    // Image files, one of them behind a path with a colon in it.
    const auto usb = write ("usb.bin", bytesOf (40000, 1));
    // The colon in the name must not be taken for the start of an option such as :skip or
    // :version=. The size, 65537, is one more than 16 bits can hold, so a size cut to 16 bits
    // would show as 1.
    const auto dsp = write ("d:sp.bin", bytesOf (65537, 2));
    const auto boot = write ("boot.bin", nullptr, 0);
    const auto pnl = write ("pnl.bin", bytesOf (123, 3));
    const auto out = m_dir.getChildFile ("packed.upd");

    // Mixes the accepted spellings: --image with its value as the next argument or behind an
    // equals sign, the CPU by name or by number (2 is DSP, 6 is PNL), and the suffixes alone or
    // together. Versions are hexadecimal, so 0215 means 0x0215 and not 215, and abCD means 0xABCD.
    // LCD, UPD and PN__BOOT are left out on purpose.
    const auto r = run ({ "pack", "-o", out.getFullPathName(), "--system-version", "215",
                          "--image", "USB=" + usb.getFullPathName() + ":version=0215",
                          "--image=2=" + dsp.getFullPathName() + ":skip:version=abCD",
                          "--image", "BOOT=" + boot.getFullPathName(),
                          "--image", "6=" + pnl.getFullPathName() + ":skip" });
    ASSERT_EQ (r.exitCode, 0) << r.err;
    EXPECT_TRUE (r.err.isEmpty()) << r.err;

    // Bit for bit what the one writer makes of the same images; CPUs not given are empty,
    // unflagged, version 0000.
    UpdFileBuilder expected;
    expected.setSystemVersion (215);
    enum class Flag { skip, update };
    const auto image = [] (juce::MemoryBlock data, uint16_t version, Flag flag)
    {
        return UpdFileBuilder::Image { std::move (data), version, flag == Flag::update };
    };
    // Sets all seven first, so the expected file does not rest on what a new builder happens to
    // contain.
    for (int i = 0; i < 7; ++i)
        expected.image (i) = image ({}, 0, Flag::skip);
    expected.image (0) = image (bytesOf (40000, 1), 0x0215, Flag::update);
    expected.image (1) = image (bytesOf (65537, 2), 0xABCD, Flag::skip);
    // BOOT was given an empty file without :skip, so it is flagged for update although it holds no
    // data. A CPU that was not given is just as empty but not flagged; the flag is the only
    // difference between the two.
    expected.image (2) = image ({}, 0, Flag::update);
    expected.image (5) = image (bytesOf (123, 3), 0, Flag::skip);
    juce::MemoryBlock written;
    ASSERT_TRUE (out.loadFileAsData (written));
    EXPECT_TRUE (written == expected.build()) << "packed " << written.getSize() << " bytes";

    // Reads the packed file back through the tool itself, so pack and inspect are also checked
    // against each other and not only against the builder.
    const auto inspected = run ({ "inspect", out.getFullPathName(), "--json" });
    ASSERT_EQ (inspected.exitCode, 0) << inspected.err;
    const auto v = parseJsonLine (inspected.out);
    EXPECT_EQ ((int) v["systemVersion"], 215);
    struct Want { int size; int version; Flag flag; };
    const Want want[] = { { 40000, 0x0215, Flag::update }, { 65537, 0xABCD, Flag::skip }, { 0, 0, Flag::update },
                          { 0, 0, Flag::skip }, { 0, 0, Flag::skip }, { 123, 0, Flag::skip }, { 0, 0, Flag::skip } };
    for (int i = 0; i < 7; ++i)
    {
        SCOPED_TRACE (i);
        EXPECT_EQ ((int) v["images"][i]["size"], want[i].size);
        EXPECT_EQ ((int) v["images"][i]["version"], want[i].version);
        EXPECT_EQ ((bool) v["images"][i]["update"], want[i].flag == Flag::update);
    }
}

// CPU names in any case name the same image: the files packed are byte for byte the same.
TEST_F (KvxUpdTool, PackTakesCpuNamesInAnyCase)
{
    const auto usb = write ("usb.bin", bytesOf (100, 1)).getFullPathName();
    const auto boot = write ("pb.bin", bytesOf (7, 2)).getFullPathName();
    const auto upper = m_dir.getChildFile ("upper.upd");
    const auto mixed = m_dir.getChildFile ("mixed.upd");

    const auto a = run ({ "pack", "-o", upper.getFullPathName(), "--system-version", "215",
                          "--image", "USB=" + usb, "--image", "PN__BOOT=" + boot + ":skip" });
    const auto b = run ({ "pack", "-o", mixed.getFullPathName(), "--system-version", "215",
                          "--image", "usb=" + usb, "--image", "Pn__Boot=" + boot + ":skip" });
    ASSERT_EQ (a.exitCode, 0) << a.err;
    ASSERT_EQ (b.exitCode, 0) << b.err;
    juce::MemoryBlock x, y;
    ASSERT_TRUE (upper.loadFileAsData (x) && mixed.loadFileAsData (y));
    EXPECT_TRUE (x == y);

    // Two equal files could both lack the images, so the sizes show that the names in mixed case
    // reached index 0 and index 6, and the flag shows that :skip was still recognised behind such
    // a name.
    const auto v = parseJsonLine (run ({ "inspect", mixed.getFullPathName(), "--json" }).out);
    EXPECT_EQ ((int) v["images"][0]["size"], 100);
    EXPECT_EQ ((int) v["images"][6]["size"], 7);
    EXPECT_FALSE ((bool) v["images"][6]["update"]);
}

// --json before the command is the same request as after it.
TEST_F (KvxUpdTool, JsonBeforeOrAfterTheCommand)
{
    const auto good = write ("good.upd", baseFile().build()).getFullPathName();
    const auto bad = m_dir.getChildFile ("missing.upd").getFullPathName();
    // One file that is accepted and one that cannot be opened, so the position of --json is
    // checked with exit status 0 and with 2.
    for (const auto& file : { good, bad })
    {
        SCOPED_TRACE (file);
        const auto after = run ({ "inspect", file, "--json" });
        const auto before = run ({ "--json", "inspect", file });
        EXPECT_EQ (before.exitCode, after.exitCode);
        EXPECT_EQ (before.out, after.out);
        EXPECT_EQ (before.err, after.err);
        // Equal output would also come from two runs that both ignored --json; this shows that it
        // really is the JSON form.
        parseJsonLine (before.out);
    }
}

// A file the updater would reject is not written, and pack says why and exits 2;
// --allow-rejected writes it all the same, with a warning, and inspect then rejects it.
TEST_F (KvxUpdTool, PackRefusesFilesTheUpdaterRejectsUnlessAllowed)
{
    const auto small = write ("small.bin", bytesOf (10, 1)).getFullPathName();
    // 0x800000 is 8388608 bytes, which fits in 24 bits by itself. Two of them make 16777216, one
    // more than 0xFFFFFF, so only the rule on the sum can refuse the file.
    const auto half = write ("half.bin", bytesOf (0x800000, 2)).getFullPathName();
    struct Case { const char* name; juce::StringArray args; const char* reason; };
    const std::vector<Case> cases = {
        { "system version 000", { "--system-version=000", "--image", "DSP=" + small }, "system version 000 is not positive" },
        { "every image empty", { "--system-version", "215" }, "every image is empty" },
        { "two images adding up to 16 MiB", { "--system-version", "215", "--image", "USB=" + half, "--image", "DSP=" + half },
          "the images add up to 16777216 bytes, and the transfer announces sizes in 24 bits" },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const auto out = m_dir.getChildFile ("rejected.upd");
        // The case before left a file here through --allow-rejected. It has to go, or the check
        // that a refused pack writes nothing would find the old one.
        out.deleteFile();
        auto args = juce::StringArray { "pack", "-o", out.getFullPathName() };
        args.addArray (c.args);

        const auto refused = run (args);
        EXPECT_EQ (refused.exitCode, 2) << refused.err;
        EXPECT_FALSE (out.exists()) << "nothing is written";
        EXPECT_EQ (refused.out, "");
        EXPECT_TRUE (refused.err.contains (out.getFullPathName() + " not written: the updater would reject it: ")
                     && refused.err.contains (c.reason)) << refused.err;

        // The same command once more with only this option added, so the refusal above and the
        // success here differ in nothing else.
        args.add ("--allow-rejected");
        const auto allowed = run (args);
        EXPECT_EQ (allowed.exitCode, 0) << allowed.err;
        EXPECT_TRUE (allowed.err.contains ("warning: the updater will not accept")) << allowed.err;
        EXPECT_TRUE (allowed.err.contains (c.reason)) << allowed.err;
        // The option lifts pack's refusal but not the verdict: the file now exists and inspect
        // still rejects it.
        EXPECT_EQ (run ({ "inspect", out.getFullPathName() }).exitCode, 2);
    }
}

// Image sizes travel in 24 bits: pack refuses an image the transfer cannot announce before it
// reads it, and the updater's verdict on such a file (written with --allow-rejected) is the same.
TEST_F (KvxUpdTool, PackRefusesAnImageTheTransferCannotAnnounce)
{
    struct Case { int64_t size; int exitCode; };
    // 0xFFFFFF is the largest size that 24 bits hold and 0x1000000 the first that they do not.
    // 16777278 is 0x100003E, whose low 24 bits are 62: a check made after cutting the size down
    // would take it for a tiny, valid image.
    const Case cases[] = { { 0xFFFFFF, 0 }, { 0x1000000, 2 }, { 16777278, 2 } };
    for (const auto& k : cases)
    {
        SCOPED_TRACE (k.size);
        const auto out = m_dir.getChildFile ("big.upd");
        // The accepted case leaves its output behind, and the next case checks that no file
        // exists.
        out.deleteFile();
        const auto img = write ("big.bin", bytesOf ((int) k.size, 3));
        const juce::StringArray args { "pack", "-o", out.getFullPathName(), "--system-version", "215", "--image", "DSP=" + img.getFullPathName() };
        const auto r = run (args);
        EXPECT_EQ (r.exitCode, k.exitCode) << r.err;
        if (k.exitCode == 0)
        {
            EXPECT_TRUE (out.existsAsFile());
            EXPECT_EQ (r.err, "");
        }
        else
        {
            EXPECT_FALSE (out.exists()) << "nothing is written for a refused image";
            // This one text is expected from pack's refusal and again from inspect further down,
            // so the two must word the verdict alike.
            const auto reason = "image 1 (DSP) is " + juce::String ((juce::int64) k.size) + " bytes, and the transfer announces sizes in 24 bits";
            EXPECT_TRUE (r.err.contains (reason)) << r.err;

            auto allowing = args;
            allowing.add ("--allow-rejected");
            EXPECT_EQ (run (allowing).exitCode, 0);
            const auto inspected = run ({ "inspect", out.getFullPathName() });
            EXPECT_EQ (inspected.exitCode, 2);
            EXPECT_TRUE (inspected.err.contains ("rejected: " + reason)) << inspected.err;
        }
        img.deleteFile();
    }
}

// The verdict names the first image too large; one that the reason does not name is a warning.
TEST_F (KvxUpdTool, InspectRejectsImagesTheTransferCannotAnnounce)
{
    // The base file's other images kept beside the large one, or emptied.
    enum class Others { emptied, kept };
    // A null reason means accepted. A secondSize of 0 leaves image 2 as it is, and a warnedImage
    // of -1 means no warning is expected.
    struct Case { const char* name; int64_t size; int64_t secondSize; Others others; int systemVersion; const char* reason; int warnedImage; };
    // Kept images add 1432 bytes to the large one: 16777215 + 1432 = 16778647, so an image that
    // fits alone can still make a file that does not. When the version is the reason, the large
    // image 1 moves to a warning. With two large images the first is the reason and the second the
    // warning.
    const Case cases[] = {
        { "largest that fits", 0xFFFFFF, 0, Others::emptied, 215, nullptr, -1 },
        { "largest that fits, with the others", 0xFFFFFF, 0, Others::kept, 215, "the images add up to 16778647 bytes", -1 },
        { "one byte too large", 0x1000000, 0, Others::emptied, 215, "image 1 (DSP) is 16777216 bytes", -1 },
        { "wraps to 62 bytes", 16777278, 0, Others::kept, 215, "image 1 (DSP) is 16777278 bytes", -1 },
        { "too large in a file rejected for its version", 16777278, 0, Others::kept, 0, "system version 000", 1 },
        { "two too large", 0x1000000, 0x1000001, Others::emptied, 215, "image 1 (DSP) is 16777216 bytes", 2 },
    };
    for (const auto& k : cases)
    {
        SCOPED_TRACE (k.name);
        auto b = baseFile();
        // The second condition does not change during the loop, so with the others kept the body
        // never runs. Only the data is emptied; versions and flags stay. This has to come before
        // the large image is set, or it would be emptied too.
        for (int i = 0; i < 7 && k.others == Others::emptied; ++i)
            b.image (i).data.setSize (0);
        b.setSystemVersion (k.systemVersion);
        b.image (1).data = bytesOf ((int) k.size, 5);
        if (k.secondSize > 0)
            b.image (2).data = bytesOf ((int) k.secondSize, 6);
        const auto file = write ("big.upd", b.build());

        const auto json = run ({ "inspect", file.getFullPathName(), "--json" });
        const int exitCode = k.reason == nullptr ? 0 : 2;
        EXPECT_EQ (json.exitCode, exitCode) << json.err;
        const auto v = parseJsonLine (json.out);
        EXPECT_EQ ((bool) v["accepted"], k.reason == nullptr);
        if (k.reason != nullptr)
        {
            EXPECT_TRUE (v["reason"].toString().startsWith (k.reason)) << v["reason"].toString();
        }
        ASSERT_TRUE (v["warnings"].isArray()) << json.out;
        // Asserted because the text of element 0 is read below. It also demands that an image
        // already named in the reason is not repeated as a warning.
        ASSERT_EQ (v["warnings"].size(), k.warnedImage >= 0 ? 1 : 0) << json.out;

        const auto text = run ({ "inspect", file.getFullPathName() });
        EXPECT_EQ (text.exitCode, exitCode);
        if (k.warnedImage >= 0)
        {
            const auto warning = v["warnings"][0].toString();
            EXPECT_TRUE (warning.startsWith ("image " + juce::String (k.warnedImage) + " (")) << warning;
            // Warnings go to stderr in both forms, so the JSON on stdout stays a single line.
            EXPECT_TRUE (text.err.contains ("warning: " + warning)) << text.err;
            EXPECT_TRUE (json.err.contains ("warning: " + warning)) << json.err;
        }
        else
        {
            EXPECT_FALSE (text.err.contains ("warning")) << text.err;
        }
        // Frees some 16 MiB, or twice that in the last case, before the next file is written.
        file.deleteFile();
    }

    // A file with nothing to say still has the array.
    const auto plain = write ("plain.upd", baseFile().build());
    const auto v = parseJsonLine (run ({ "inspect", "--json", plain.getFullPathName() }).out);
    EXPECT_TRUE (v["warnings"].isArray());
    EXPECT_EQ (v["warnings"].size(), 0);
}

TEST_F (KvxUpdTool, BadArguments)
{
    const auto img = write ("img.bin", bytesOf (10, 1)).getFullPathName();
    const auto out = m_dir.getChildFile ("o.upd").getFullPathName();
    const auto fifo = m_dir.getChildFile ("fifo").getFullPathName();
    ASSERT_EQ (mkfifo (fifo.toRawUTF8(), 0644), 0);

    // Status 64 is the usual code for wrong usage (EX_USAGE) and stands for a command line that is
    // refused; 1 stands for a file that cannot be read or written. The message is a String and not
    // a literal because some are put together from the temporary paths.
    struct Case { juce::StringArray args; int status; juce::String message; };
    // Each pack case is otherwise complete, so the one fault is what gets reported. A CPU counts
    // as given twice whether it is repeated in another case (usb and USB) or as its number (USB
    // and 1). The fifo is tried both as an input and as the output.
    const std::vector<Case> cases = {
        { {}, 64, "no command given" },
        { { "frobnicate" }, 64, "unknown command 'frobnicate'" },
        { { "inspect" }, 64, "no FILE given" },
        { { "inspect", "a.upd", "b.upd" }, 64, "only one FILE" },
        { { "inspect", "--yaml", "a.upd" }, 64, "unknown option '--yaml'" },
        { { "pack", "--system-version", "215" }, 64, "no output file" },
        { { "pack", "-o", out }, 64, "no system version" },
        { { "pack", "-o" }, 64, "-o needs a FILE" },
        { { "pack", "-o", out, "--system-version", "21" }, 64, "exactly three decimal digits" },
        { { "pack", "-o", out, "--system-version", "2150" }, 64, "exactly three decimal digits" },
        { { "pack", "-o", out, "--system-version", "-15" }, 64, "exactly three decimal digits" },
        { { "pack", "-o", out, "--system-version", "2a5" }, 64, "exactly three decimal digits" },
        { { "pack", "-o", out, "--system-version" }, 64, "needs three decimal digits" },
        { { "pack", "-o", out, "--system-version", "215", "--image", "GPU=" + img }, 64, "unknown CPU 'GPU'" },
        { { "pack", "-o", out, "--system-version", "215", "--image", "8=" + img }, 64, "unknown CPU '8'" },
        { { "pack", "-o", out, "--system-version", "215", "--image", "usbx=" + img }, 64, "unknown CPU 'usbx'" },
        { { "pack", "-o", out, "--system-version", "215", "--image", "usb=" + img, "--image", "USB=" + img }, 64, "USB is given twice" },
        { { "--json" }, 64, "no command given" },
        { { "pack", "-o", out, "--system-version", "215", "--image", img }, 64, "expected CPU=PATH" },
        { { "pack", "-o", out, "--system-version", "215", "--image", "USB=" }, 64, "no PATH" },
        { { "pack", "-o", out, "--system-version", "215", "--image", "USB=:skip" }, 64, "no PATH" },
        { { "pack", "-o", out, "--system-version", "215", "--image", "USB=" + img + ":version=12" }, 64, "four hexadecimal digits" },
        { { "pack", "-o", out, "--system-version", "215", "--image", "USB=" + img + ":version=12G4" }, 64, "four hexadecimal digits" },
        { { "pack", "-o", out, "--system-version", "215", "--image", "USB=" + img + ":skip:skip" }, 64, "given twice" },
        { { "pack", "-o", out, "--system-version", "215", "--image", "USB=" + img, "--image", "1=" + img }, 64, "USB is given twice" },
        { { "pack", "-o", out, "--system-version", "215", "extra" }, 64, "unexpected argument 'extra'" },
        { { "pack", "-o", out, "--system-version", "215", "--image", "USB=" + m_dir.getFullPathName() + "/none.bin" }, 1,
          "cannot open " + m_dir.getFullPathName() + "/none.bin: No such file or directory" },
        { { "pack", "-o", out, "--system-version", "215", "--image", "USB=" + m_dir.getFullPathName() }, 1, "is a directory" },
        // A FIFO would block the open, /dev/zero would be read until memory runs out.
        { { "pack", "-o", out, "--system-version", "215", "--image", "USB=" + fifo }, 1, "cannot open " + fifo + ": is a FIFO" },
        { { "pack", "-o", out, "--system-version", "215", "--image", "DSP=/dev/zero" }, 1, "cannot open /dev/zero: is a character device" },
        // A file whose file system reports no size would be packed as an empty image.
        { { "pack", "-o", out, "--system-version", "215", "--image", "USB=" + img, "--image", "DSP=/proc/self/mem" }, 1,
          "/proc/self/mem: its size says 0 bytes, but reading past it fails" },
        { { "pack", "-o", out, "--system-version", "215", "--image", "USB=" + img, "--image", "DSP=/proc/self/status" }, 1,
          "/proc/self/status: its size says 0 bytes, but it holds more" },
        { { "pack", "-o", m_dir.getFullPathName(), "--system-version", "215", "--image", "USB=" + img }, 1,
          "cannot write " + m_dir.getFullPathName() + ": is a directory" },
        // Replacing the node would put a regular file where a device was (as root, /dev/null).
        { { "pack", "-o", "/dev/null", "--system-version", "215", "--image", "USB=" + img }, 1, "cannot write /dev/null: is a character device" },
        { { "pack", "-o", fifo, "--system-version", "215", "--image", "USB=" + img }, 1, "cannot write " + fifo + ": is a FIFO" },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.args.joinIntoString (" ").toStdString());
        const auto r = run (c.args);
        EXPECT_EQ (r.exitCode, c.status) << r.err;
        EXPECT_TRUE (r.err.startsWith ("kvx-upd: ")) << r.err;
        EXPECT_TRUE (r.err.contains (c.message)) << r.err;
        // Errors leave stdout empty, so a script that reads it never mistakes a message for a
        // result.
        EXPECT_TRUE (r.out.isEmpty()) << r.out;
    }
    // One check after the loop is enough: nearly all the pack cases name this output and nothing
    // deletes it in between, so a file written by one of them would still be here.
    EXPECT_FALSE (juce::File (out).exists()) << "a refused pack writes nothing";
    // The keyword struct is needed, since stat is also the name of the function called below.
    struct stat st {};
    ASSERT_EQ (stat ("/dev/null", &st), 0);
    EXPECT_TRUE (S_ISCHR (st.st_mode)) << "/dev/null is still the device";
}

// On a full disk pack says why and exits 1; a good file written before stays whole, and a
// second pack does not replace it with a short or empty one. The disk is a 64 KiB tmpfs.
TEST_F (KvxUpdTool, PackOnAFullDiskKeepsTheGoodFile)
{
    const auto mountPoint = m_dir.getChildFile ("small");
    ASSERT_TRUE (mountPoint.createDirectory().wasOk());
    if (mount ("tmpfs", mountPoint.getFullPathName().toRawUTF8(), "tmpfs", 0, "size=64k") != 0)
        GTEST_SKIP() << "cannot mount a 64 KiB tmpfs (" << std::strerror (errno) << "); the full-disk case needs root";
    // Unmounts on every way out, including a failed ASSERT, which returns from the test. As a
    // local object it goes before the fixture and its folder do. MNT_DETACH takes the mount out of
    // the tree even if something still uses it.
    struct Unmount { juce::File p; ~Unmount() { umount2 (p.getFullPathName().toRawUTF8(), MNT_DETACH); } } unmount { mountPoint };

    // Both inputs lie outside the small disk, so only the output takes up its 65536 bytes: 20000
    // bytes of data fit, 100000 cannot.
    const auto small = write ("small.bin", bytesOf (20000, 1));
    const auto big = write ("big.bin", bytesOf (100000, 2));
    const auto out = mountPoint.getChildFile ("KVX-520_UP.upd").getFullPathName();

    const auto good = run ({ "pack", "-o", out, "--system-version", "215", "--image", "USB=" + small.getFullPathName() });
    ASSERT_EQ (good.exitCode, 0) << good.err;
    juce::MemoryBlock before;
    ASSERT_TRUE (juce::File (out).loadFileAsData (before));

    // The second attempt starts from whatever the first one left, so a good file damaged or a disk
    // filled by the first failure would show up here.
    for (int attempt = 0; attempt < 2; ++attempt)
    {
        SCOPED_TRACE (attempt);
        const auto full = run ({ "pack", "-o", out, "--system-version", "215", "--image", "USB=" + big.getFullPathName() });
        EXPECT_EQ (full.exitCode, 1);
        EXPECT_EQ (full.out, "") << "nothing claims it was written";
        // The whole text is compared: one line that names the requested output path, not that of a
        // temporary file, and gives the system's own reason.
        EXPECT_EQ (full.err, "kvx-upd: pack: cannot write " + out + ": No space left on device\n");
        juce::MemoryBlock after;
        ASSERT_TRUE (juce::File (out).loadFileAsData (after));
        EXPECT_TRUE (after == before) << "the good file stays as it was";
    }
    EXPECT_EQ (run ({ "inspect", out }).exitCode, 0);
    // The packed file is the only entry allowed. A leftover would also hold on to space on a disk
    // that is already short of it.
    EXPECT_EQ (mountPoint.getNumberOfChildFiles (juce::File::findFilesAndDirectories), 1) << "no temporary file is left";
}

TEST_F (KvxUpdTool, HelpAndVersion)
{
    // The last form gives a command without its required output and version: --help has to win
    // over the usage errors those would cause.
    for (const auto& args : { juce::StringArray { "--help" }, juce::StringArray { "-h" }, juce::StringArray { "pack", "--help" } })
    {
        const auto r = run (args);
        EXPECT_EQ (r.exitCode, 0);
        EXPECT_TRUE (r.out.contains ("Exit status:")) << r.out;
        EXPECT_TRUE (r.out.contains ("000 to 999")) << r.out;
        EXPECT_TRUE (r.err.isEmpty());
    }
    const auto v = run ({ "--version" });
    EXPECT_EQ (v.exitCode, 0);
    EXPECT_TRUE (v.out.startsWith ("kvx-upd ")) << v.out;
}

//==============================================================================
// The sample file the build places beside the programs is what the updater accepts, and
// has the shapes the update worker must cope with.
TEST_F (KvxUpdTool, SampleFileIsAcceptedAndVaried)
{
    const juce::File sample (KVX_SAMPLE_FILE);
    ASSERT_TRUE (sample.existsAsFile());
    // Both paths are set by the build; this ties them together, so the sample is found beside the
    // program.
    EXPECT_EQ (sample.getParentDirectory(), juce::File (KVX_UPD_PROGRAM).getParentDirectory());

    const auto r = run ({ "inspect", sample.getFullPathName(), "--json" });
    ASSERT_EQ (r.exitCode, 0) << r.err;
    const auto v = parseJsonLine (r.out);
    EXPECT_GT ((int) v["systemVersion"], 0);

    // Each flag is gathered over all the images, so it does not matter which of them has the
    // property. An empty image counts only if it is flagged for update, and it never counts as an
    // odd size, since 0 % 62 is 0.
    bool emptyFlagged = false, notFlagged = false, notMultipleOf62 = false;
    int tensOfKilobytes = 0;
    for (int i = 0; i < v["images"].size(); ++i)
    {
        const auto& img = v["images"][i];
        const auto size = (juce::int64) img["size"];
        emptyFlagged |= size == 0 && (bool) img["update"];
        notFlagged |= ! (bool) img["update"];
        notMultipleOf62 |= size % 62 != 0;
        tensOfKilobytes += size >= 10000 ? 1 : 0;
    }
    EXPECT_TRUE (emptyFlagged);
    EXPECT_TRUE (notFlagged);
    EXPECT_TRUE (notMultipleOf62);
    // At least three images of 10000 bytes or more, so that an update with the sample takes many
    // data commands and not just a few.
    EXPECT_GE (tensOfKilobytes, 3);
}

//==============================================================================
// The JSON escaping: every string must come back unchanged through a JSON parser, and no
// escape outside JSON's own set (such as \a or \x) may appear.
TEST (UpdFileReportJson, StringsSurviveARoundTrip)
{
    // Covers the characters that JSON requires to be escaped, plus 0x7f and text beyond ASCII,
    // which it allows as they are. The last string holds a real backslash followed by x00, as a
    // reason text may; the backslash has to be doubled, or the result would be an escape that JSON
    // does not know.
    const std::vector<juce::String> cases = {
        "", "plain", "quote \" inside", "back\\slash", "line\nbreak\r\ttab",
        juce::String::charToString (1) + juce::String::charToString (7) + juce::String::charToString (0x1f),
        "del" + juce::String::charToString (0x7f), juce::String::fromUTF8 ("caf\xc3\xa9 \xe6\x97\xa5\xe6\x9c\xac"),
        "record 3 (UPD): model name \"KV\\x00\" differs",
    };
    for (const auto& text : cases)
    {
        SCOPED_TRACE (text.toStdString());
        const auto quoted = UpdFileReport::jsonQuote (text);
        EXPECT_TRUE (quoted.startsWithChar ('"') && quoted.endsWithChar ('"'));
        for (auto p = quoted.getCharPointer(); ! p.isEmpty(); ++p)
            EXPECT_GE ((int) *p, 0x20) << "no raw control character";
        // Stops one short of the end so that the character after a backslash can be read.
        for (int i = 0; i + 1 < quoted.length(); ++i)
            if (quoted[i] == '\\')
            {
                EXPECT_TRUE (juce::String ("\"\\/bfnrtu").containsChar (quoted[i + 1])) << quoted;
                // Steps over the escaped character. In back\\slash the second backslash would
                // otherwise be taken for the start of a new escape with the s behind it, and a
                // correct result would fail.
                ++i;
            }
        juce::var back;
        // Wrapped in an array because this parse function expects an object or an array at the top
        // level, not a bare string. The assertion keeps back[0] from being read when parsing
        // failed.
        ASSERT_TRUE (juce::JSON::parse ("[" + quoted + "]", back).wasOk()) << quoted;
        EXPECT_EQ (back[0].toString(), text);
    }
}
