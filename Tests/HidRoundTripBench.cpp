// Benchmark of the device link's hand-over: how long one request takes from HidCtrl::setData on
// a worker thread to its answer in the worker's buffer, through the emulated controller's clock
// thread and the message loop; and the data rate of a whole image sent that way.
//   kvx_hid_roundtrip_bench [requests] [image KiB]
#include "HidTestSupport.h"

#include "ControllerEmulator.h"
#include "UpdManager.h"

#include <algorithm>
#include <cstdio>
#include <thread>
#include <vector>

using namespace hidtest;

int main (int argc, char** argv)
{
    juce::ScopedJuceInitialiser_GUI toolkit;

    const int requests = argc > 1 ? juce::jmax (1, std::atoi (argv[1])) : 5000;
    const int imageKiB = argc > 2 ? juce::jmax (1, std::atoi (argv[2])) : 256;

    juce::String error;
    if (! ControllerEmulator::install ("mode=update,busy=1000000", error))
    {
        std::fprintf (stderr, "emulator: %s\n", error.toRawUTF8());
        return 1;
    }

    int failures = 0;
    std::vector<double> roundTrips;
    double imageSeconds = 0;
    {
        Host host;
        if (! host.initialize() || host.link.getState() == 0)
        {
            std::fprintf (stderr, "the emulated controller was not found\n");
            return 1;
        }

        // Both phases run on one worker while the message thread runs the toolkit's own loop,
        // as in the application (a test's pumping loop would add its own 1 ms naps).
        const size_t size = (size_t) imageKiB * 1024;
        std::vector<unsigned char> image (size);
        for (size_t i = 0; i < size; ++i)
            image[i] = (unsigned char) (i * 31);
        const auto crc = UpdManager::calcCRC16 (image.data(), (long) size);

        std::thread worker ([&]
        {
            auto& h = host;

            // Round trips of the completion poll, the smallest request/answer pair.
            roundTrips.reserve ((size_t) requests);
            const auto poll = makeReport ({ 0xF2 });
            for (int i = 0; i < requests; ++i)
            {
                const auto t0 = juce::Time::getMillisecondCounterHiRes();
                if (h.request (poll).code != 0xF7)
                    ++failures;
                roundTrips.push_back ((juce::Time::getMillisecondCounterHiRes() - t0) * 1000.0);
            }

            // One image of imageKiB through start, block and data commands, stop-and-wait.
            auto start = makeReport ({ 0xF0 });
            start[7] = (unsigned char) size; start[8] = (unsigned char) (size >> 8); start[9] = (unsigned char) (size >> 16);
            for (int k = 0; k < 7; ++k)
                start[(size_t) (10 + 3 * k)] = (unsigned char) ((k + 1) | (k == 0 ? 0x80 : 0));
            start[11] = (unsigned char) crc; start[12] = (unsigned char) (crc >> 8);
            auto block = makeReport ({ 0xF1, 1 });
            block[2] = start[7]; block[3] = start[8]; block[4] = start[9];

            const auto t0 = juce::Time::getMillisecondCounterHiRes();
            if (h.request (start).code != 0xF8 || h.request (block).code != 0xF9)
                ++failures;
            for (size_t offset = 0; offset < size; offset += 62)
            {
                auto chunk = makeReport ({ 0xF3, 1 });
                std::memcpy (&chunk[2], image.data() + offset, std::min ((size_t) 62, size - offset));
                const auto answer = h.request (chunk);
                const bool last = offset + 62 >= size;
                if (answer.code != (last ? 0xFE : 0xF9))
                    ++failures;
            }
            imageSeconds = (juce::Time::getMillisecondCounterHiRes() - t0) / 1000.0;
            juce::MessageManager::getInstance()->stopDispatchLoop();
        });
        juce::MessageManager::getInstance()->runDispatchLoop();
        worker.join();
        host.link.finalize();
    }
    ControllerEmulator::uninstall();

    std::sort (roundTrips.begin(), roundTrips.end());
    auto at = [&] (double q) { return roundTrips[(size_t) (q * (double) (roundTrips.size() - 1))]; };
    double sum = 0;
    for (auto v : roundTrips)
        sum += v;

    std::printf ("request/answer round trip over the emulated link, %d requests:\n", requests);
    std::printf ("  mean %.1f us, median %.1f us, p99 %.1f us, max %.1f us\n",
                 sum / (double) roundTrips.size(), at (0.5), at (0.99), roundTrips.back());
    std::printf ("image of %d KiB in %d data commands: %.2f s, %.1f KiB/s, %.0f requests/s\n",
                 imageKiB, (imageKiB * 1024 + 61) / 62, imageSeconds, imageKiB / imageSeconds,
                 ((imageKiB * 1024 + 61) / 62 + 2) / imageSeconds);
    if (failures != 0)
    {
        std::printf ("%d unexpected answers\n", failures);
        return 1;
    }
    return 0;
}
