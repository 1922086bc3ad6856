// The emulated controller's side of the update protocol, exercised the way the update worker
// does it: requests from a thread of their own through HidCtrl, answers back through the
// virtual bus and the message loop.
#include "HidTestSupport.h"

#include "ControllerEmulator.h"
#include "TemporaryFolder.h"
#include "TestNames.h"
#include "UpdManager.h"
#include "VirtualHidBus.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

using namespace hidtest;

namespace
{
    // The com values are the first byte of a request, the ans values are what the code of an
    // answer is compared with. The underlying type is int so that they compare directly with the
    // codes of Host::Answer, where -1 stands for no answer in time.
    enum : int
    {
        comStart = 0xF0, comBlock = 0xF1, comPoll = 0xF2, comData = 0xF3, comMode = 0xF4,
        ansMode = 0xF6, ansProgress = 0xF7, ansReady = 0xF8, ansRcvOk = 0xF9, ansRcvNg = 0xFA,
        ansReqNext = 0xFB, ansComplete = 0xFC, ansFail = 0xFD, ansDlOk = 0xFE, ansDlNg = 0xFF
    };

    // Writes the low 24 bits of v, lowest byte first: 163 becomes A3 00 00 and 300 becomes 2C 01
    // 00. Anything above 24 bits is dropped.
    void put24 (unsigned char* p, size_t v)
    {
        p[0] = (unsigned char) v;
        p[1] = (unsigned char) (v >> 8);
        p[2] = (unsigned char) (v >> 16);
    }

    // Seven images and their flags, and the requests that carry them.
    struct Transfer
    {
        // Indexed by position, 0 to 6. In the requests, in the received images and in the dump
        // file names the same image carries position + 1.
        std::array<std::vector<unsigned char>, 7> data;
        std::array<bool, 7> flagged {};
        std::array<int, 7> crcOffset {};   // added to the announced CRC, to announce a wrong one

        /** An image of size bytes at position, flagged for update. */
        void toUpdate (int position, size_t size) { set (position, size, true); }
        /** An image of size bytes at position that the update skips. */
        void toSkip (int position, size_t size) { set (position, size, false); }

        // The pattern depends on both index and position, so a mixed-up image or chunk shows when
        // the bytes are compared. At position 0 the second chunk begins with 62 * 7 = 434, cut to
        // the byte 178, where the first begins with 0.
        void set (int position, size_t size, bool flag)
        {
            std::vector<unsigned char> block (size);
            for (size_t i = 0; i < size; ++i)
                block[i] = (unsigned char) (i * 7 + position);
            data[(size_t) position] = block;
            flagged[(size_t) position] = flag;
        }

        // Builds the announcement of the whole transfer: the size of all images in bytes 4 to 6,
        // the size of the flagged ones in bytes 7 to 9, then seven records of three bytes from
        // byte 10 to byte 30. Tests that need a false announcement patch the returned report or
        // set crcOffset first.
        Report start() const
        {
            auto r = makeReport ({ comStart, 0, 0x06, 0x60 });
            size_t all = 0, flaggedSum = 0;
            for (size_t k = 0; k < 7; ++k)
            {
                // For the sample images the two sums are 193 and 163; the 30 bytes at position 1
                // count only in the first. Progress values are percentages of the second.
                all += data[k].size();
                flaggedSum += flagged[k] ? data[k].size() : 0;
                // The cast comes after the offset is added, so a shifted CRC wraps within 16 bits
                // and still fits its two bytes.
                const auto crc = (uint16_t) (UpdManager::calcCRC16 (data[k].data(), (long) data[k].size()) + crcOffset[k]);
                // The top bit marks an image to be updated and the low bits hold its number:
                // position 0 flagged gives 0x81, position 1 skipped gives 0x02. Positions without
                // data get a record too.
                r[10 + 3 * k] = (unsigned char) ((k + 1) | (flagged[k] ? 0x80 : 0));
                r[11 + 3 * k] = (unsigned char) crc;
                r[12 + 3 * k] = (unsigned char) (crc >> 8);
            }
            put24 (&r[4], all);
            put24 (&r[7], flaggedSum);
            return r;
        }

        // Announces one image by number and size; the chunks that follow belong to it. For an
        // empty image this request is all there is.
        Report block (int position) const
        {
            auto r = makeReport ({ comBlock, position + 1 });
            put24 (&r[2], data[(size_t) position].size());
            return r;
        }

        // A 64-byte report has room for 62 image bytes after the command and the image number. An
        // image of 100 bytes takes chunk 0 with 62 bytes and chunk 1 with 38. Chunk n must exist:
        // if n * 62 were beyond the end, the subtraction below would wrap around and the copy
        // would read outside the image.
        Report chunk (int position, int n) const
        {
            auto r = makeReport ({ comData, position + 1 });
            const auto& d = data[(size_t) position];
            const auto from = (size_t) n * 62;
            const auto count = juce::jmin ((size_t) 62, d.size() - from);
            std::copy (d.begin() + (std::ptrdiff_t) from, d.begin() + (std::ptrdiff_t) (from + count), r.begin() + 2);
            return r;
        }
    };

    // One request with the answer it must get. In the answers to an update, value is the
    // percentage of flagged bytes received so far; in the answer to a mode change it is 1 for
    // accepted and 0 for refused.
    struct Step
    {
        Report request;
        int code;
        int value;
        std::string what;
    };

    // Keeps the emulator, the host linked to it and the controller model together for one test.
    // Tests send requests through the host and look at the model directly for what the controller
    // made of them.
    class EmulatorTest : public ::testing::Test
    {
    protected:
        /** The emulator with options, and a host linked to it. False, with a failure of the
            test, if any of it did not come up: call it in ASSERT_TRUE, since the test would
            otherwise go on to use a host or controller that is not there. */
        bool install (const char* options, ControllerEmulator::ReceivedImages received = ControllerEmulator::ReceivedImages::kept)
        {
            juce::String error;
            if (! ControllerEmulator::install (options, error, received))
            {
                ADD_FAILURE() << "the emulator refused \"" << options << "\": " << error;
                return false;
            }
            // The emulator has to be installed before the host is created, because the host links
            // to whatever controller is there when it initializes.
            host = std::make_unique<Host>();
            if (! host->initialize())
            {
                ADD_FAILURE() << "the link did not come up on the emulator";
                return false;
            }
            controller = ControllerEmulator::getLastModel();
            if (controller == nullptr)
            {
                ADD_FAILURE() << "the emulator made no controller";
                return false;
            }
            return true;
        }

        // Some tests call this themselves between the cases of a loop, and it then runs once more
        // at the end of the test, so it has to bear being called with the host already gone. The
        // host goes first because it is linked to the emulator.
        void TearDown() override
        {
            host.reset();
            ControllerEmulator::uninstall();
        }

        // Runs the steps on a worker thread; each answer must match.
        void expectExchange (const std::vector<Step>& steps)
        {
            // The worker only collects. The comparison waits until run has returned, so the checks
            // and their messages stay on the test's own thread.
            std::vector<Host::Answer> answers;
            ASSERT_TRUE (host->run ([&] (Host& h)
            {
                for (const auto& step : steps)
                    answers.push_back (h.request (step.request));
            }));
            // Guards the indexing below. A failure here leaves only this helper, and the calling
            // test goes on.
            ASSERT_EQ (answers.size(), steps.size());
            for (size_t i = 0; i < steps.size(); ++i)
            {
                EXPECT_EQ (answers[i].code, steps[i].code) << steps[i].what;
                EXPECT_EQ (answers[i].value, steps[i].value) << steps[i].what;
            }
        }

        std::unique_ptr<Host> host;
        std::shared_ptr<ControllerModel> controller;
    };

    // Images at positions 0, 2, 4 (empty) and 6 flagged; 163 flagged bytes in all.
    Transfer sampleTransfer()
    {
        // In chunks this makes two for position 0, one for position 2, none for position 4 and one
        // for position 6. Between them the sizes cover a split image, an exactly filled report, an
        // empty image and a single byte.
        Transfer t;
        t.toUpdate (0, 100);
        t.toSkip (1, 30);
        t.toUpdate (2, 62);
        t.toUpdate (4, 0);
        t.toUpdate (6, 1);
        return t;
    }
}

//==============================================================================
TEST_F (EmulatorTest, AnswersACompleteUpdateExchangeAndKeepsWhatItReceived)
{
    testkit::TemporaryFolder folder ("kvx-dump");
    ASSERT_TRUE (folder.isValid());
    const auto dir = folder.getChildFile ("dump");   // made by the emulator
    ASSERT_TRUE (install (("mode=update,dump=" + dir.getFullPathName()).toRawUTF8()));
    const auto t = sampleTransfer();

    // The values are whole percentages of the 163 flagged bytes, rounded down: 62 gives 38, 100
    // gives 61, 162 gives 99 and 163 gives 100. The last chunk of an image is answered with
    // ansReqNext while flagged images remain and with ansDlOk after the final one. The two busy
    // polls come from the default busy=2.
    expectExchange ({
        { t.start(), ansReady, 0, "start" },
        { t.block (0), ansRcvOk, 0, "USB announced" },
        { t.chunk (0, 0), ansRcvOk, 38, "USB chunk 1 of 2" },
        { t.chunk (0, 1), ansReqNext, 61, "USB last chunk, more images follow" },
        { t.block (2), ansRcvOk, 61, "BOOT announced" },
        { t.chunk (2, 0), ansReqNext, 99, "BOOT's only chunk, exactly 62 bytes" },
        { t.block (4), ansRcvOk, 99, "empty LCD image: no data follows" },
        { t.block (6), ansRcvOk, 99, "PN__BOOT announced" },
        { t.chunk (6, 0), ansDlOk, 100, "PN__BOOT one byte, the last image" },
        { makeReport ({ comPoll }), ansProgress, 100, "first poll: busy" },
        { makeReport ({ comPoll }), ansProgress, 100, "second poll: busy" },
        { makeReport ({ comPoll }), ansComplete, 100, "third poll: complete" },
    });

    const auto images = controller->getReceivedImages();
    // The empty image counts as received as well, although no data request was sent for it.
    ASSERT_EQ (images.size(), 4u);
    for (int position : { 0, 2, 4, 6 })
    {
        ASSERT_EQ (images.count (position + 1), 1u) << position;
        const auto& received = images.at (position + 1);
        const auto* bytes = static_cast<const unsigned char*> (received.getData());
        EXPECT_EQ (std::vector<unsigned char> (bytes, bytes + received.getSize()), t.data[(size_t) position]) << "image " << position;

        const auto dumped = dir.getChildFile ("cpu" + juce::String (position + 1) + ".bin");
        ASSERT_TRUE (dumped.existsAsFile()) << dumped.getFullPathName();
        juce::MemoryBlock file;
        // An empty dump is not loaded at all; the block stays empty and is compared as such.
        ASSERT_TRUE (dumped.getSize() == 0 || dumped.loadFileAsData (file));
        const auto* fileBytes = static_cast<const unsigned char*> (file.getData());
        EXPECT_EQ (std::vector<unsigned char> (fileBytes, fileBytes + file.getSize()), t.data[(size_t) position]) << "dump " << position;
    }
    // Position 1 was announced as skipped and never sent, so no file may appear for it.
    EXPECT_FALSE (dir.getChildFile ("cpu2.bin").exists());
    EXPECT_TRUE (controller->getCrcFailures().empty());

    const auto counts = controller->getRequestCounts();
    EXPECT_EQ (counts.start, 1);
    EXPECT_EQ (counts.block, 4);
    // Two chunks, one, none and one. The empty image adds to the block count only.
    EXPECT_EQ (counts.data, 4);
    EXPECT_EQ (counts.poll, 3);
}

TEST_F (EmulatorTest, PollAnswersCompleteOnlyForEveryAnnouncedImageWhole)
{
    // Each case sends a transfer of the sample images, changed in one way, and then polls.
    struct Case
    {
        const char* name;
        // Takes the transfer by reference so that a case can change it, for instance shift a CRC,
        // before the start report is built from it.
        std::function<std::vector<Report> (Transfer&)> requests;
        int expected;
    };
    // Builds start, then block and chunks for each flagged image. The numbers in skipChunks run
    // through the whole transfer, not through one image: 0 and 1 are the chunks of position 0, 2
    // is that of position 2, and 3 is that of position 6.
    auto whole = [] (const Transfer& t, std::initializer_list<int> skipChunks = {})
    {
        std::vector<Report> r { t.start() };
        int chunkIndex = 0;
        for (int position : { 0, 2, 4, 6 })
        {
            r.push_back (t.block (position));
            // Rounds up to whole chunks: 100 bytes give 2, 62 give 1, 1 gives 1 and 0 gives none.
            const auto chunks = (t.data[(size_t) position].size() + 61) / 62;
            for (size_t n = 0; n < chunks; ++n, ++chunkIndex)
                if (std::find (skipChunks.begin(), skipChunks.end(), chunkIndex) == skipChunks.end())
                    r.push_back (t.chunk (position, (int) n));
        }
        return r;
    };
    const Case cases[] = {
        { "every image whole", [&] (Transfer& t) { return whole (t); }, ansComplete },
        { "last chunk of the first image lost", [&] (Transfer& t) { return whole (t, { 1 }); }, ansFail },
        { "only chunk of an image lost", [&] (Transfer& t) { return whole (t, { 2 }); }, ansFail },
        { "one image with a wrong CRC", [&] (Transfer& t) { t.crcOffset[2] = 1; return whole (t); }, ansFail },
        { "a flagged image never announced", [&] (Transfer& t)
          {
              auto r = whole (t);
              r.erase (r.end() - 2, r.end());   // block and chunk of the last image
              return r;
          }, ansFail },
        { "flagged total announced one byte larger", [&] (Transfer& t)
          {
              auto r = whole (t);
              // Overwrites the flagged total of 163 in the start report. Every image still arrives
              // whole with the right CRC, so this case fails on the total alone.
              put24 (&r[0][7], 164);
              return r;
          }, ansFail },
        { "no start command", [&] (Transfer&) { return std::vector<Report> {}; }, ansFail },
        { "an image sent again and cut short", [&] (Transfer& t)
          {
              auto r = whole (t);
              // A new block request for an image starts it afresh. The whole copy received earlier
              // no longer counts, and the second one stops at 62 of 100 bytes.
              r.push_back (t.block (0));
              r.push_back (t.chunk (0, 0));
              return r;
          }, ansFail },
        { "an image sent again whole", [&] (Transfer& t)
          {
              auto r = whole (t);
              // Sending an image twice is no error. Together 263 flagged bytes go out, yet the
              // verdict must be complete, so the repeated image may not count twice against the
              // announced 163.
              r.push_back (t.block (0));
              r.push_back (t.chunk (0, 0));
              r.push_back (t.chunk (0, 1));
              return r;
          }, ansComplete },
    };

    // The verdict is the same whether the controller keeps the bytes it received (for tests)
    // or only their running CRC and count (the programs' own emulator).
    for (const auto received : { ControllerEmulator::ReceivedImages::kept, ControllerEmulator::ReceivedImages::notKept })
    {
        const bool kept = received == ControllerEmulator::ReceivedImages::kept;
        for (const auto& k : cases)
        {
            SCOPED_TRACE (std::string (k.name) + (kept ? ", images kept" : ", images not kept"));
            // With busy=0 the very first poll gives the verdict, and one poll per case is enough.
            install ("mode=update,busy=0", received);
            auto t = sampleTransfer();
            const auto requests = k.requests (t);
            Host::Answer poll;
            ASSERT_TRUE (host->run ([&] (Host& h)
            {
                // The answers on the way are ignored on purpose, as several cases provoke
                // refusals; only the verdict of the poll is compared.
                for (const auto& r : requests)
                    h.request (r);
                poll = h.request (makeReport ({ comPoll }));
            }));
            EXPECT_EQ (poll.code, k.expected);
            if (! kept)
            {
                EXPECT_TRUE (controller->getReceivedImages().empty());
            }
            // Each case needs a fresh controller, since what one transfer left behind would change
            // the next verdict.
            TearDown();
        }
    }
}

TEST_F (EmulatorTest, WrongCrcIsAnsweredWithDownloadNg)
{
    ASSERT_TRUE (install ("mode=update"));
    auto t = sampleTransfer();
    // Only the announced CRC is made wrong; the data sent is the same as in the good transfer.
    t.crcOffset[0] = 1;

    // A wrong CRC can only show once the image is complete, so the first chunk still gets its
    // usual answer. The bytes count towards the progress all the same, and the failure does not
    // stop the following image.
    expectExchange ({
        { t.start(), ansReady, 0, "start" },
        { t.block (0), ansRcvOk, 0, "USB announced" },
        { t.chunk (0, 0), ansRcvOk, 38, "first chunk is not checked yet" },
        { t.chunk (0, 1), ansDlNg, 61, "last chunk: CRC differs" },
        { t.block (2), ansRcvOk, 61, "next image still accepted" },
        { t.chunk (2, 0), ansReqNext, 99, "its CRC is right" },
    });
    // Images are listed by their number in the requests, so position 0 appears as 1.
    EXPECT_EQ (controller->getCrcFailures(), (std::vector<int> { 1 }));
}

TEST_F (EmulatorTest, InterimAnswersComeBeforeEachFinalAnswer)
{
    // Two interim answers per data request, so every chunk brings three answers: request returns
    // the first, and next fetches the other two without sending anything.
    ASSERT_TRUE (install ("mode=update,interim=2,busy=0"));
    Transfer t;
    t.toUpdate (0, 70);

    std::vector<Host::Answer> answers;
    ASSERT_TRUE (host->run ([&] (Host& h)
    {
        h.request (t.start());
        h.request (t.block (0));
        for (int n = 0; n < 2; ++n)
            for (int i = 0; i < 3; ++i)
                answers.push_back (i == 0 ? h.request (t.chunk (0, n)) : h.next());
        answers.push_back (h.request (makeReport ({ comPoll })));
    }));

    // Of the 70 bytes, 62 are 88 percent, rounded down. The interim answers already carry the
    // value of the final one. The poll has no interim answers, so its verdict is the seventh and
    // last entry.
    const std::vector<std::pair<int, int>> expected = {
        { ansProgress, 88 }, { ansProgress, 88 }, { ansRcvOk, 88 },
        { ansProgress, 100 }, { ansProgress, 100 }, { ansDlOk, 100 },
        { ansComplete, 100 },
    };
    ASSERT_EQ (answers.size(), expected.size());
    for (size_t i = 0; i < expected.size(); ++i)
    {
        EXPECT_EQ (answers[i].code, expected[i].first) << "answer " << i;
        EXPECT_EQ (answers[i].value, expected[i].second) << "answer " << i;
    }
}

TEST_F (EmulatorTest, NormalFirmwareReportsStatusUntilModeChangeIsAccepted)
{
    ASSERT_TRUE (install ("refuse=2"));
    // Waiting for a second report shows that the status repeats by itself and is not sent just
    // once on connection.
    ASSERT_TRUE (pumpUntil ([&] { return host->statusReports() >= 2; }));
    EXPECT_FALSE (controller->isUpdateMode());

    // With refuse=2 the first two mode changes are answered with 0 and the third with 1. The start
    // is tried before and after, to show that the same request fails in one mode and is taken in
    // the other.
    expectExchange ({
        { sampleTransfer().start(), ansFail, 0, "the normal firmware does not take a start" },
        { makeReport ({ comMode }), ansMode, 0, "first mode change refused" },
        { makeReport ({ comMode }), ansMode, 0, "second mode change refused" },
        { makeReport ({ comMode }), ansMode, 1, "third mode change accepted" },
        { sampleTransfer().start(), ansReady, 0, "now in update mode" },
    });
    EXPECT_TRUE (controller->isUpdateMode());

    // Silent from now on: no status report within three of its periods.
    const int before = host->statusReports();
    // Three periods and some margin, so that a controller still sending its status would surely be
    // noticed.
    pumpFor (3 * ControllerModel::statusIntervalMs + 50);
    EXPECT_EQ (host->statusReports(), before);
}

TEST_F (EmulatorTest, UpdateModeControllerIsSilentUntilAsked)
{
    ASSERT_TRUE (install ("mode=update"));
    pumpFor (3 * ControllerModel::statusIntervalMs);
    EXPECT_EQ (host->statusReports(), 0);
    // A mode change is accepted even though the mode is already the wanted one. An unknown command
    // and a block that no start has announced are both answered with ansRcvNg, not with silence.
    expectExchange ({
        { makeReport ({ comMode }), ansMode, 1, "mode change in update mode" },
        { makeReport ({ 0x42 }), ansRcvNg, 0, "unknown command" },
        { sampleTransfer().block (0), ansRcvNg, 0, "block before any start" },
    });
}

TEST_F (EmulatorTest, LatencyDelaysEachAnswer)
{
    ASSERT_TRUE (install ("mode=update,latency=40"));
    double elapsed = 0;
    Host::Answer answer;
    ASSERT_TRUE (host->run ([&] (Host& h)
    {
        // Timed on the worker around this one request, so setting up the link is not part of the
        // measurement.
        const auto t0 = juce::Time::getMillisecondCounterHiRes();
        answer = h.request (makeReport ({ comMode }));
        elapsed = juce::Time::getMillisecondCounterHiRes() - t0;
    }));
    EXPECT_EQ (answer.code, ansMode);
    // One millisecond of slack allows for the resolution of the clocks. There is no upper bound
    // because a busy machine may take longer at will.
    EXPECT_GE (elapsed, 39.0);
}

TEST_F (EmulatorTest, WriteToDetachedControllerFails)
{
    ASSERT_TRUE (install ("mode=update"));
    controller->detach();
    // The host learns of the removal through the message loop, so the loop has to be pumped before
    // the host's side can be checked.
    ASSERT_TRUE (pumpUntil ([&] { return host->removals() == 1; }));
    // Tried on both sides: the model itself takes no report once detached, and the host refuses to
    // send one.
    EXPECT_FALSE (controller->receiveOutputReport (makeReport ({ comPoll }).data(), 64));
    EXPECT_FALSE (host->send (makeReport ({ comPoll })));
}

//==============================================================================
// Every fault action at every step: the faulted request is reached through a valid prefix.
namespace
{
    // One combination of step and action, spelled as in the option string. The pointers refer to
    // string literals, which live as long as the program.
    struct FaultCase
    {
        const char* step;
        const char* action;
    };

    // GoogleTest finds this overload by the type of its argument and uses it to print the
    // parameter, for example as data@1:silent.
    void PrintTo (const FaultCase& c, std::ostream* os) { *os << c.step << "@1:" << c.action; }

    // The faulted request is the last one returned and is the first of its kind, matching the @1
    // in the option. The ones before it are those the protocol needs to get there; a poll can be
    // sent without any.
    std::vector<Report> prefixFor (const std::string& step, const Transfer& t)
    {
        if (step == "mode")  return { makeReport ({ comMode }) };
        if (step == "start") return { t.start() };
        if (step == "block") return { t.start(), t.block (0) };
        if (step == "data")  return { t.start(), t.block (0), t.chunk (0, 0) };
        return { makeReport ({ comPoll }) };
    }

    // Five steps with five actions make 25 cases.
    std::vector<FaultCase> allFaults()
    {
        std::vector<FaultCase> cases;
        for (auto step : { "mode", "start", "block", "data", "poll" })
            for (auto action : { "silent", "code=5A", "unplug", "replug", "stray" })
                cases.push_back ({ step, action });
        return cases;
    }
}

class EmulatorFaultTest : public EmulatorTest, public ::testing::WithParamInterface<FaultCase> {};

TEST_P (EmulatorFaultTest, FaultReplacesTheAnswerToThatRequest)
{
    const std::string step = GetParam().step;
    const std::string action = GetParam().action;
    // The controller starts in update mode, so start, block and data are reached without a mode
    // change first.
    const auto options = "mode=update,fault=" + step + "@1:" + action;
    ASSERT_TRUE (install (options.c_str()));
    const auto t = sampleTransfer();
    const auto requests = prefixFor (step, t);
    std::vector<Host::Answer> answers;
    ASSERT_TRUE (host->run ([&] (Host& h)
    {
        // The wait is kept short because in the silent, unplug and replug cases it runs out in
        // full.
        for (const auto& r : requests)
            answers.push_back (h.request (r, 400));
    }));

    // Everything before the faulted request is answered normally.
    for (size_t i = 0; i + 1 < answers.size(); ++i)
        EXPECT_NE (answers[i].code, -1) << "request " << i;
    const auto faulted = answers.back();

    if (action == "silent")
    {
        EXPECT_EQ (faulted.code, -1);
        EXPECT_EQ (host->removals(), 0);
        EXPECT_TRUE (controller->isAttached());
    }
    else if (action == "code=5A")
    {
        // The given code takes the place of the usual one, and the value is 0 whatever the request
        // was.
        EXPECT_EQ (faulted.code, 0x5A);
        EXPECT_EQ (faulted.value, 0);
    }
    else if (action == "stray")
    {
        // Answered as usual, after one status report; in update mode there are no others.
        EXPECT_NE (faulted.code, -1);
        EXPECT_EQ (host->statusReports(), 1);
        EXPECT_TRUE (controller->isAttached());
    }
    else
    {
        EXPECT_EQ (faulted.code, -1) << "a controller that leaves does not answer";
        // The answer runs out on the worker, but the removal is reported through the message loop,
        // so it is waited for separately.
        ASSERT_TRUE (pumpUntil ([&] { return host->removals() == 1; }));
        // Read at the removal itself: a replugged controller may be back before this line runs.
        EXPECT_EQ (host->stateAtRemoval(), 0);
        EXPECT_TRUE (host->sendRefusedAtRemoval());

        if (action == "replug")
        {
            // The count of matches holds only returns, not the first link made by install, which
            // is why it is 1 here and stays 0 for unplug. The limit is generous; the wait ends as
            // soon as the controller is back.
            ASSERT_TRUE (pumpUntil ([&] { return host->matches() == 1; }, 20000));
            EXPECT_EQ (host->link.getState(), 1);
            EXPECT_TRUE (controller->isUpdateMode());
        }
        else
        {
            EXPECT_FALSE (host->send (makeReport ({ comPoll })));
            // Waits longer than a replug would take, to show that an unplugged controller does not
            // come back by itself.
            pumpFor (ControllerModel::replugDelayMs + 100);
            EXPECT_EQ (host->matches(), 0);
            EXPECT_FALSE (controller->isAttached());
        }
    }

    // The fault counted the request, and only that one was faulted: the next of its kind works
    // (for the ones that stayed or came back).
    if (controller->isAttached() && step != "start" && step != "mode")
    {
        // A poll serves for every remaining step because it needs no state from before, which a
        // replugged controller would have lost.
        std::vector<Host::Answer> later;
        ASSERT_TRUE (host->run ([&] (Host& h) { later.push_back (h.request (makeReport ({ comPoll }), 1000)); }));
        EXPECT_TRUE (later[0].code == ansProgress || later[0].code == ansComplete) << later[0].code;
    }
}

INSTANTIATE_TEST_SUITE_P (EveryStepAndAction, EmulatorFaultTest, ::testing::ValuesIn (allFaults()),
    [] (const ::testing::TestParamInfo<FaultCase>& info)
    {
        // GoogleTest takes only letters, digits and underscores in these names, and code=5A holds
        // an equals sign.
        return testkit::testName (std::string (info.param.step) + "_" + info.param.action);
    });

// After it has answered complete the controller restarts: it leaves, and comes back running its
// normal firmware with the update's system version (102 in the start command) as its release
// number, or with the one it was told to come back with; without restart it stays.
TEST_F (EmulatorTest, RestartsAfterACompleteUpdateWithTheNewVersion)
{
    // The release number the controller must show at the end, and whether it is expected to leave
    // and come back in between.
    struct Case { const char* options; int releaseAfter; bool restarts; };
    for (const auto& c : { Case { "mode=update,busy=0,restart=100", 0x0102, true },
                           Case { "mode=update,busy=0,restart=100,restart-version=0099", 0x0099, true },
                           Case { "mode=update,busy=0,restart=off", 0x0100, false } })
    {
        SCOPED_TRACE (c.options);
        ASSERT_TRUE (install (c.options));
        // A single image that fills one chunk exactly: its only data request already ends the
        // download with ansDlOk at 100.
        Transfer t;
        t.toUpdate (0, 62);
        expectExchange ({
            { t.start(), ansReady, 0, "start" },
            { t.block (0), ansRcvOk, 0, "announced" },
            { t.chunk (0, 0), ansDlOk, 100, "the only chunk" },
            { makeReport ({ comPoll }), ansComplete, 100, "complete" },
        });
        if (c.restarts)
        {
            // Both counts are needed, since the controller has to be seen leaving as well as
            // coming back.
            ASSERT_TRUE (pumpUntil ([&] { return host->removals() == 1 && host->matches() == 1; }, 20000));
            EXPECT_FALSE (controller->isUpdateMode()) << "its new normal firmware runs";
            // Status reports come only from the normal firmware, so one of them confirms the mode
            // from the host's side.
            ASSERT_TRUE (pumpUntil ([&] { return host->statusReports() >= 1; }));
        }
        else
        {
            // Well beyond the 100 ms after which the other two cases restart.
            pumpFor (600);
            EXPECT_EQ (host->removals(), 0);
        }
        // Without a restart the release number stays at its default of 0x0100, although the update
        // was complete.
        EXPECT_EQ (controller->getReleaseNumber(), c.releaseAfter);
        TearDown();
    }
}

TEST_F (EmulatorTest, ReplugLosesTheTransferUnderWay)
{
    ASSERT_TRUE (install ("mode=update,fault=data@2:replug"));
    Transfer t;
    // An image of 200 bytes takes four chunks, of 62, 62, 62 and 14 bytes, so it is still
    // unfinished when the fault strikes at the second.
    t.toUpdate (0, 200);

    Host::Answer afterReplug;
    ASSERT_TRUE (host->run ([&] (Host& h)
    {
        h.request (t.start());
        h.request (t.block (0));
        h.request (t.chunk (0, 0));
        h.request (t.chunk (0, 1), 300);   // faulted: the controller leaves
    }));
    ASSERT_TRUE (pumpUntil ([&] { return host->matches() == 1; }, 20000));
    // This chunk would be the right next one if the controller still remembered the transfer, so
    // its refusal shows that the state is gone.
    ASSERT_TRUE (host->run ([&] (Host& h) { afterReplug = h.request (t.chunk (0, 2)); }));
    EXPECT_EQ (afterReplug.code, ansRcvNg) << "back from power-up it knows of no image under way";
    EXPECT_TRUE (controller->getReceivedImages().empty());
}

TEST_F (EmulatorTest, NormalFirmwareThatReplugsOnModeChangeComesBackSilentInUpdateMode)
{
    ASSERT_TRUE (install ("fault=mode@1:replug"));
    // A status report first, to be sure that the normal firmware is running when the mode change
    // arrives.
    ASSERT_TRUE (pumpUntil ([&] { return host->statusReports() >= 1; }));

    ASSERT_TRUE (host->run ([&] (Host& h) { EXPECT_EQ (h.request (makeReport ({ comMode }), 300).code, -1); }));
    ASSERT_TRUE (pumpUntil ([&] { return host->removals() == 1 && host->matches() == 1; }, 20000));
    // The mode change got no answer, yet it took effect: the controller is in update mode once it
    // is back.
    EXPECT_TRUE (controller->isUpdateMode());

    const int before = host->statusReports();
    pumpFor (3 * ControllerModel::statusIntervalMs + 50);
    EXPECT_EQ (host->statusReports(), before);
    // The start is taken at once, without another mode change.
    expectExchange ({ { sampleTransfer().start(), ansReady, 0, "start right after the replug" } });
}

//==============================================================================
// The virtual bus's early road: numbered reports shown on the sending thread first, and a close
// that waits for such a call still running.
TEST (VirtualBusEarlyRoad, ReportsAreNumberedShownFirstAndACloseWaitsForTheCallInProgress)
{
    // Records the sequence numbers of both roads. The early call comes on the thread that sends
    // the report and the late one through the message loop, so the lists are guarded by a lock.
    struct Listener : HidPlatform::Listener
    {
        std::mutex lock;
        std::vector<uint64_t> early, late;
        std::function<void()> duringEarlyCall;
        void hidDeviceArrived (const HidPlatform::DeviceInfo&) override {}
        void hidDeviceRemoved (const juce::String&) override {}
        void hidInputReport (const juce::String&, const unsigned char*, size_t, uint64_t sequence) override
        {
            const std::lock_guard<std::mutex> sl (lock);
            late.push_back (sequence);
        }
        bool hidInputReportReceived (const juce::String&, const unsigned char*, size_t, uint64_t sequence) override
        {
            {
                // The lock is held only while the number is stored. The hook below can block for a
                // while, and holding on to the lock would stall the late road and lateCount with
                // it.
                const std::lock_guard<std::mutex> sl (lock);
                early.push_back (sequence);
            }
            if (duringEarlyCall)
                duringEarlyCall();
            // With false the report also takes the late road, as the comparison of the two lists
            // further down requires.
            return false;
        }
        size_t lateCount() { const std::lock_guard<std::mutex> sl (lock); return late.size(); }
    } listener;

    EmulatorOptions options;
    juce::String error;
    ASSERT_TRUE (EmulatorOptions::parse ("mode=update", options, error)) << error;
    VirtualHidBus bus (options);
    const auto path = bus.getPath (0);
    bus.setListener (&listener);
    ASSERT_TRUE (bus.openDevice (path));

    const unsigned char answer[64] = { 0xF9, 1 };
    bus.sendInputReport (0, answer, sizeof (answer));
    bus.sendInputReport (0, answer, sizeof (answer));
    ASSERT_TRUE (pumpUntil ([&] { return listener.lateCount() == 2; }, 30000));
    // Numbering starts at 1. The early list can be read without the lock here because both reports
    // were sent from this very thread.
    EXPECT_EQ (listener.early, (std::vector<uint64_t> { 1, 2 }));
    EXPECT_EQ (listener.late, listener.early);

    // A report held inside its early call while the device is closed on this thread.
    std::mutex gate;
    std::condition_variable changed;
    bool inside = false, release = false;
    std::atomic<bool> closed { false }, closedWhileInside { false };
    // Runs on the sender's thread inside the early call. It reports that it is inside, waits for
    // the release, and then notes whether closeDevice had already returned by that time.
    listener.duringEarlyCall = [&]
    {
        std::unique_lock<std::mutex> g (gate);
        inside = true;
        changed.notify_all();
        changed.wait (g, [&] { return release; });
        closedWhileInside = closed.load();
    };
    std::thread sender ([&] { bus.sendInputReport (0, answer, sizeof (answer)); });
    {
        std::unique_lock<std::mutex> g (gate);
        // The close may begin only when the early call is under way; otherwise the device could be
        // closed before the report is shown, and there would be nothing to wait for.
        ASSERT_TRUE (changed.wait_for (g, std::chrono::seconds (30), [&] { return inside; }));
    }
    // A thread of its own has to open the gate, because this one is about to block in closeDevice.
    // The 50 ms leave a close that does not wait enough time to return and set closed before the
    // call ends.
    std::thread releaser ([&]
    {
        std::this_thread::sleep_for (std::chrono::milliseconds (50));
        { const std::lock_guard<std::mutex> g (gate); release = true; }
        changed.notify_all();
    });
    bus.closeDevice (path);
    // Set directly after the return, so the hook sees true only if the close came back while the
    // call was still held.
    closed = true;
    releaser.join();
    sender.join();
    EXPECT_FALSE (closedWhileInside.load()) << "closeDevice returned while a call to the listener was still running";

    // Taken away only after the sender has been joined, as that thread was still using it.
    listener.duringEarlyCall = nullptr;
    bus.sendInputReport (0, answer, sizeof (answer));
    pumpFor (20);
    // The two reports from the start and the held one. The report sent after the close must not
    // add a fourth.
    EXPECT_EQ (listener.early.size(), 3u) << "a closed device still showed a report";
    bus.setListener (nullptr);
}
