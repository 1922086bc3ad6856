// Reading, writing and diagnostic files against what a hostile or careless machine offers:
// FIFOs, devices, directories, sockets, links, files that change size, a full disk.
#include "AtomicFileWriter.h"
#include "DiagnosticFile.h"
#include "RegularFileReader.h"
#include "TemporaryFolder.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <functional>
#include <string>

namespace
{
    // Drives the regular-file reader, the atomic writer and the diagnostic-file opener against
    // real files, pipes, sockets, devices and links in a temporary folder. Each test runs in its
    // own fixture: SetUp obtains the folder, the make helpers plant the inputs, and TearDown
    // closes the sockets the helpers opened. The table-driven tests pair a maker with the expected
    // ending of the error, so the wording of the messages is checked exactly, path included. After
    // a refusal or a failed write, the tests also look at what is on disk: the old content, and
    // for the writer any stray names.
    class FilesTest : public ::testing::Test
    {
    public:
        void SetUp() override
        {
            // A fatal failure in SetUp makes the test framework skip the test body, so no test
            // runs with an unset dir.
            ASSERT_TRUE (folder.isValid());
            dir = folder.getFile();
        }

        void TearDown() override
        {
            // Runs before the fixture's members are destroyed, so the sockets are closed while the
            // folder object still exists.
            for (auto& fd : openFds)
                ::close (fd);
        }

        // Uses EXPECT, not ASSERT, because the fatal macros can only be used in functions that
        // return void; a failure is recorded and the test goes on.
        juce::File make (const juce::String& name, const juce::String& content)
        {
            const auto f = dir.getChildFile (name);
            EXPECT_TRUE (f.replaceWithText (content));
            return f;
        }

        // The name must be new in dir, as mkfifo fails on an existing one. Nobody opens the other
        // end, so a plain blocking open for reading would wait forever.
        juce::File makeFifo (const juce::String& name)
        {
            const auto f = dir.getChildFile (name);
            EXPECT_EQ (mkfifo (f.getFullPathName().toRawUTF8(), 0644), 0);
            return f;
        }

        // It is bind that creates the file; the descriptor goes into openFds for TearDown to
        // close.
        juce::File makeSocket (const juce::String& name)
        {
            const auto f = dir.getChildFile (name);
            const int s = socket (AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
            sockaddr_un addr {};
            addr.sun_family = AF_UNIX;
            // The address was zeroed and one byte is held back, so the path stays terminated. On
            // Linux sun_path holds 108 bytes, so the full path must not exceed 107.
            std::strncpy (addr.sun_path, f.getFullPathName().toRawUTF8(), sizeof (addr.sun_path) - 1);
            EXPECT_EQ (bind (s, (const sockaddr*) &addr, sizeof (addr)), 0) << f.getFullPathName();
            openFds.push_back (s);
            return f;
        }

        /** The names in dir other than the ones given: what a writer left behind. */
        juce::StringArray strayFiles (const juce::StringArray& expected)
        {
            // Looks at one level only and does not leave out hidden files, so a temporary file
            // whose name starts with a dot counts as stray too.
            juce::StringArray stray;
            for (const auto& entry : juce::RangedDirectoryIterator (dir, false, "*", juce::File::findFilesAndDirectories))
                if (! expected.contains (entry.getFile().getFileName()))
                    stray.add (entry.getFile().getFileName());
            return stray;
        }

        testkit::TemporaryFolder folder { "kvx-files-test" };
        juce::File dir;
        std::vector<int> openFds;
    };

    // One row of a table of refused files. The file is made only when the loop reaches its row,
    // since make is a function called with the running fixture.
    struct Kind
    {
        const char* label;
        std::function<juce::File (FilesTest&)> make;
        // The end of the expected error, after the path and a colon.
        const char* reason;
    };
}

//==============================================================================
// Every kind of file that is not a regular one is refused at once, by name; the FIFO must not
// block the open (the test would hang).
TEST_F (FilesTest, ReaderRefusesWhatIsNotARegularFile)
{
    // The reasons must name the kind, not just repeat the system's error: on Linux, opening a
    // socket file fails with "No such device or address", yet "is a socket" is expected. Only the
    // missing file keeps the system's text. /dev/zero never ends, so a reader that accepted it
    // could not read it to the end.
    const std::vector<Kind> kinds {
        { "FIFO",      [] (FilesTest& t) { return t.makeFifo ("fifo"); },           "is a FIFO" },
        { "directory", [] (FilesTest& t) { return t.dir; },                          "is a directory" },
        { "device",    [] (FilesTest&)   { return juce::File ("/dev/zero"); },       "is a character device" },
        { "socket",    [] (FilesTest& t) { return t.makeSocket ("sock"); },          "is a socket" },
        { "missing",   [] (FilesTest& t) { return t.dir.getChildFile ("missing"); }, "No such file or directory" },
    };
    for (const auto& kind : kinds)
    {
        SCOPED_TRACE (kind.label);
        const auto file = kind.make (*this);
        RegularFileReader reader;
        juce::String error;
        EXPECT_FALSE (reader.open (file, error));
        EXPECT_EQ (error, "cannot open " + file.getFullPathName() + ": " + kind.reason);

        // The one-call form must refuse the same file with the same words as open.
        juce::MemoryBlock data;
        EXPECT_FALSE (RegularFileReader::readWhole (file, data, error));
        EXPECT_EQ (error, "cannot open " + file.getFullPathName() + ": " + kind.reason);
    }
}

// As root every file is readable, so the check then runs in a child that has become nobody.
TEST_F (FilesTest, ReaderNamesAPermissionProblem)
{
    const auto file = make ("secret", "x");
    // Mode 0 shuts out the owner as well, so the check also works for an ordinary user without
    // changing identity.
    ASSERT_EQ (chmod (file.getFullPathName().toRawUTF8(), 0), 0);
    // Lets the child search this directory, so that the refusal comes from the file's own mode and
    // not from the directory.
    ASSERT_EQ (chmod (dir.getFullPathName().toRawUTF8(), 0755), 0);

    // Failures recorded in a forked child never reach the parent's results, so the child sends its
    // text through a pipe and the parent does the comparing.
    int pipeFds[2];
    ASSERT_EQ (pipe (pipeFds), 0);
    const pid_t child = fork();
    ASSERT_GE (child, 0);
    if (child == 0)
    {
        ::close (pipeFds[0]);
        // The group has to go first: once the user id is given up, the process may no longer
        // change its group. Exit code 2 tells the parent that this step failed.
        if (geteuid() == 0 && (setgid (65534) != 0 || setuid (65534) != 0))
            _exit (2);
        RegularFileReader reader;
        juce::String error;
        const bool opened = reader.open (file, error);
        const auto text = (opened ? juce::String ("opened") : error).toStdString();
        (void) ! ::write (pipeFds[1], text.data(), text.size());
        // Leaves without returning into the test framework, which would otherwise go on running
        // tests in the child, and without flushing output buffers copied by fork.
        _exit (0);
    }
    ::close (pipeFds[1]);
    std::string text;
    char buffer[512];
    // Reads until end of file, which comes only because the parent has closed its own write end;
    // with that still open the loop would never finish.
    for (ssize_t n; (n = ::read (pipeFds[0], buffer, sizeof (buffer))) > 0;)
        text.append (buffer, (size_t) n);
    ::close (pipeFds[0]);
    int status = 0;
    waitpid (child, &status, 0);
    ASSERT_TRUE (WIFEXITED (status) && WEXITSTATUS (status) == 0) << "the child could not become nobody";
    EXPECT_EQ (juce::String (text), "cannot open " + file.getFullPathName() + ": Permission denied");
}

// A file that grows while it is read is read only up to its size at open; one that shrinks
// gives what is there and no more.
TEST_F (FilesTest, ReaderStopsAtTheSizeAtOpen)
{
    const auto file = make ("growing", "0123456789");
    RegularFileReader reader;
    juce::String error;
    ASSERT_TRUE (reader.open (file, error)) << error;
    EXPECT_EQ (reader.getSize(), 10);
    {
        // The inner block destroys the stream before the read, so its buffered text is in the file
        // by then: 10 bytes at open, 36 now, and still 10 expected.
        juce::FileOutputStream out (file);   // appends
        ASSERT_TRUE (out.openedOk());
        out.writeText ("more bytes that came later", false, false, nullptr);
    }
    juce::MemoryBlock data;
    ASSERT_TRUE (reader.readRest (data, error)) << error;
    EXPECT_EQ (data.toString(), "0123456789");

    const auto shrinking = make ("shrinking", "0123456789");
    // The same reader is opened a second time, so open must also work on a reader that has already
    // been used.
    ASSERT_TRUE (reader.open (shrinking, error)) << error;
    ASSERT_EQ (::truncate (shrinking.getFullPathName().toRawUTF8(), 4), 0);
    char buffer[10] {};
    // The size at open was 10 but 4 bytes remain: the first read returns 4, the next returns 0 as
    // the end of the file.
    EXPECT_EQ (reader.read (buffer, 10, error), 4);
    EXPECT_EQ (juce::String (buffer, 4), "0123");
    EXPECT_EQ (reader.read (buffer, 10, error), 0);
}

TEST_F (FilesTest, ReaderRefusesAFileLargerThanAsked)
{
    const auto file = make ("big", juce::String::repeatedString ("x", 100));
    juce::MemoryBlock data;
    juce::String error;
    // The limit is inclusive: 100 bytes are refused with a limit of 99 and accepted with 100.
    EXPECT_FALSE (RegularFileReader::readWhole (file, data, error, 99));
    EXPECT_TRUE (error.contains ("too large: 100 bytes")) << error;
    EXPECT_TRUE (RegularFileReader::readWhole (file, data, error, 100)) << error;
    EXPECT_EQ (data.getSize(), 100u);
}

//==============================================================================
TEST_F (FilesTest, WriterReplacesAFileWholeAndLeavesNothingBehind)
{
    const auto target = make ("out.bin", "old contents");
    // A mode that a newly created file would not usually get, so a writer that fails to carry the
    // old permissions over is noticed.
    ASSERT_EQ (chmod (target.getFullPathName().toRawUTF8(), 0640), 0);
    const juce::String fresh = "new contents, longer than the old ones";
    juce::String error;
    // length() counts characters, not bytes; it serves as the size here because the text is plain
    // ASCII.
    ASSERT_TRUE (AtomicFileWriter::write (target, fresh.toRawUTF8(), (size_t) fresh.length(), error)) << error;
    EXPECT_EQ (target.loadFileAsString(), fresh);
    struct stat st {};
    ASSERT_EQ (stat (target.getFullPathName().toRawUTF8(), &st), 0);
    // The mask drops the file-type bits that st_mode also carries.
    EXPECT_EQ (st.st_mode & 07777, 0640u) << "the replaced file keeps its permissions";

    const auto created = dir.getChildFile ("created.bin");
    // A null pointer with size 0 is valid input and gives an empty file, not an error.
    ASSERT_TRUE (AtomicFileWriter::write (created, nullptr, 0, error)) << error;
    EXPECT_TRUE (created.existsAsFile());
    EXPECT_EQ (created.getSize(), 0);

    EXPECT_EQ (strayFiles ({ "out.bin", "created.bin" }), juce::StringArray());
}

// Renaming over a device, a FIFO, a directory or a link would replace it with a regular file
// (as root, /dev/null itself); each is refused and stays what it was.
TEST_F (FilesTest, WriterRefusesATargetThatIsNotARegularFile)
{
    // Made outside the table because its content is checked after the loop: the link's row must
    // not write through to it.
    const auto linkTarget = make ("pointed-at", "keep me");
    const std::vector<Kind> kinds {
        { "FIFO",      [] (FilesTest& t) { return t.makeFifo ("fifo"); }, "is a FIFO" },
        { "directory", [] (FilesTest& t) { auto d = t.dir.getChildFile ("sub"); d.createDirectory(); return d; }, "is a directory" },
        { "device",    [] (FilesTest&)   { return juce::File ("/dev/null"); }, "is a character device" },
        { "link",      [&] (FilesTest& t) { auto l = t.dir.getChildFile ("link"); linkTarget.createSymbolicLink (l, true); return l; },
                       "is a symbolic link" },
    };
    for (const auto& kind : kinds)
    {
        SCOPED_TRACE (kind.label);
        const auto target = kind.make (*this);
        struct stat before {};
        // lstat describes the link itself; stat would follow it and report the file it points at.
        ASSERT_EQ (lstat (target.getFullPathName().toRawUTF8(), &before), 0);

        juce::String error;
        EXPECT_FALSE (AtomicFileWriter::write (target, "data", 4, error));
        EXPECT_EQ (error, "cannot write " + target.getFullPathName() + ": " + kind.reason);

        struct stat after {};
        ASSERT_EQ (lstat (target.getFullPathName().toRawUTF8(), &after), 0);
        // A rename over the target would put another inode under the name, so an equal inode and
        // mode show that the original object is still there.
        EXPECT_EQ (after.st_ino, before.st_ino);
        EXPECT_EQ (after.st_mode, before.st_mode);
    }
    EXPECT_EQ (linkTarget.loadFileAsString(), "keep me");
    EXPECT_EQ (strayFiles ({ "pointed-at", "fifo", "sub", "link" }), juce::StringArray());
}

TEST_F (FilesTest, WriterNamesTheReasonWhenTheDirectoryIsMissing)
{
    // The parent is missing, not just the file, and the writer is expected to fail rather than
    // create it.
    const auto target = dir.getChildFile ("no-such-dir").getChildFile ("out.bin");
    juce::String error;
    EXPECT_FALSE (AtomicFileWriter::write (target, "data", 4, error));
    EXPECT_EQ (error, "cannot write " + target.getFullPathName() + ": No such file or directory");
}

// On a full disk the write fails with the system's reason, the good file stays whole and the
// temporary file is gone. A small tmpfs makes the disk full; mounting one needs root.
TEST_F (FilesTest, WriterOnAFullDiskKeepsTheOldFile)
{
    const auto mountPoint = dir.getChildFile ("small");
    ASSERT_TRUE (mountPoint.createDirectory().wasOk());
    if (mount ("tmpfs", mountPoint.getFullPathName().toRawUTF8(), "tmpfs", 0, "size=64k") != 0)
        GTEST_SKIP() << "cannot mount a 64 KiB tmpfs (" << std::strerror (errno)
                     << "); the full-disk case needs root";
    // Unmounts on leaving the test, also when an ASSERT returns early, and before the fixture's
    // folder object is destroyed. MNT_DETACH detaches the mount even if something still uses it.
    // It is declared after the successful mount, so a skipped test unmounts nothing.
    struct Unmount { juce::File p; ~Unmount() { umount2 (p.getFullPathName().toRawUTF8(), MNT_DETACH); } } unmount { mountPoint };

    const auto target = mountPoint.getChildFile ("KVX-520_UP.upd");
    // 20000 bytes fit in the 65536 of the disk, while the 100302 written later exceed even an
    // empty one, so the second write must fail.
    juce::MemoryBlock good (20000);
    good.fillWith (0x5a);
    juce::String error;
    ASSERT_TRUE (AtomicFileWriter::write (target, good.getData(), good.getSize(), error)) << error;

    // Larger than what is left beside the good file.
    juce::MemoryBlock big (100302);
    big.fillWith (0xa5);
    EXPECT_FALSE (AtomicFileWriter::write (target, big.getData(), big.getSize(), error));
    EXPECT_EQ (error, "cannot write " + target.getFullPathName() + ": No space left on device");

    juce::MemoryBlock now;
    ASSERT_TRUE (target.loadFileAsData (now));
    EXPECT_TRUE (now == good) << "the good file must stay as it was";
    // Listed by hand because strayFiles looks only into dir, not into the mounted folder below it.
    juce::StringArray names;
    for (const auto& entry : juce::RangedDirectoryIterator (mountPoint, false, "*", juce::File::findFilesAndDirectories))
        names.add (entry.getFile().getFileName());
    EXPECT_EQ (names, juce::StringArray ("KVX-520_UP.upd"));
}

//==============================================================================
// The diagnostic streams: a refused file keeps every byte; nothing is written through a link.
TEST_F (FilesTest, DiagnosticFileRefusesWhatItMustNotOverwrite)
{
    const auto precious = make ("precious.upd", "the update file's bytes");
    // Carries the identity beside the path, so the file can be recognised under another name.
    const DiagnosticFile::Avoid updateFile { DiagnosticFile::identityOf (precious), precious.getFullPathName(), "the update file" };
    const auto hardLinkDir = dir.getChildFile ("elsewhere");
    ASSERT_TRUE (hardLinkDir.createDirectory().wasOk());

    struct Case
    {
        const char* label;
        std::function<juce::File()> path;
        // Follows the path directly, so it brings its own separator: a space before "is the update
        // file", a colon before a refusal by kind.
        juce::String expectedEnd;
    };
    // The hard link also gives the file a second name, which is a ground for refusal in itself;
    // the expected text requires that the match with the update file is reported instead. The rows
    // run in order, so the file keeps both names in the later ones.
    const std::vector<Case> cases {
        { "same path",             [&] { return precious; }, " is the update file" },
        { "another name, same file", [&] { auto l = hardLinkDir.getChildFile ("again.upd");
                                          EXPECT_EQ (::link (precious.getFullPathName().toRawUTF8(), l.getFullPathName().toRawUTF8()), 0);
                                          return l; }, " is the update file" },
        { "symbolic link",         [&] { auto l = dir.getChildFile ("planted"); precious.createSymbolicLink (l, true); return l; },
                                   ": is a symbolic link, which is not followed" },
        { "FIFO",                  [&] { return makeFifo ("trace-fifo"); }, ": is a FIFO" },
        { "device",                [&] { return juce::File ("/dev/null"); }, ": is a character device" },
        { "directory",             [&] { return hardLinkDir; }, ": is a directory" },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.label);
        const auto file = c.path();
        juce::String error;
        FILE* f = DiagnosticFile::open (file, { updateFile }, error);
        EXPECT_EQ (f, nullptr);
        if (f != nullptr)
            std::fclose (f);
        EXPECT_EQ (error, file.getFullPathName() + c.expectedEnd);
        // Checked after each row, since an open that truncates before it refuses would already
        // have emptied the file.
        EXPECT_EQ (precious.loadFileAsString(), "the update file's bytes");
    }
}

TEST_F (FilesTest, DiagnosticFileRefusesAHardLinkToAnotherFile)
{
    // A link planted in a shared directory under the name the trace will get.
    const auto other = make ("someone-elses", "not ours");
    const auto planted = dir.getChildFile ("trace.log");
    ASSERT_EQ (::link (other.getFullPathName().toRawUTF8(), planted.getFullPathName().toRawUTF8()), 0);
    juce::String error;
    // The avoid list is empty, so the refusal has to come from the extra hard link alone.
    EXPECT_EQ (DiagnosticFile::open (planted, {}, error), nullptr);
    EXPECT_EQ (error, planted.getFullPathName() + ": has other hard links");
    EXPECT_EQ (other.loadFileAsString(), "not ours");
}

TEST_F (FilesTest, DiagnosticFileTruncatesAnOrdinaryFileAndReportsItsIdentity)
{
    // Longer than the new text, so a file that is overwritten but not truncated would show the old
    // tail.
    const auto old = make ("trace.log", "an old trace, longer than the new one");
    juce::String error;
    FileIdentity identity;
    // The optional last argument receives the identity of the file that was opened; it is compared
    // below with one looked up by path.
    FILE* f = DiagnosticFile::open (old, {}, error, &identity);
    ASSERT_NE (f, nullptr) << error;
    std::fputs ("new\n", f);
    std::fclose (f);
    EXPECT_EQ (old.loadFileAsString(), "new\n");
    EXPECT_TRUE (identity.isSameFileAs (DiagnosticFile::identityOf (old)));

    // The second stream onto the first one's file is refused, the first one's text stays.
    EXPECT_EQ (DiagnosticFile::open (old, { { identity, {}, "the trace file" } }, error), nullptr);
    EXPECT_EQ (error, old.getFullPathName() + " is the trace file");
    // Shows that the refusal came before any truncation.
    EXPECT_EQ (old.loadFileAsString(), "new\n");
}
