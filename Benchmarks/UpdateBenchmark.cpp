/*
    Benchmark of the update run, run by hand (not part of the test suite); prints figures:
      roundtrip  host time per request/answer against the zero-latency emulator, 1 MiB flagged
      latency    total time of an update against latency=1, divided by the ideal
      cpu        CPU time per second of wall time during that slow update
      parse      parse time of a 16 MiB update file
    The toolkit's message loop can run only once per process, so each update phase runs in a
    child process of this same program ("kvx_bench_update --phase NAME").
*/
#include "ControllerEmulator.h"
#include "DiagnosticClock.h"
#include "HidUtil.h"
#include "HidWireTap.h"
#include "StatusRelay.h"
#include "UpdFileBuilder.h"
#include "UpdateManager.h"

#include <juce_events/juce_events.h>

#include <algorithm>
#include <cstdio>
#include <mutex>
#include <sys/resource.h>
#include <vector>

namespace
{
    /** Stamps every output report as it leaves; the gap between two of them is one exchange:
        the request out, the answer back to the worker, the next request built. */
    class SendClock : public HidWireTap
    {
    public:
        void reportSent (const unsigned char* data, size_t, bool) override
        {
            const double now = DiagnosticClock::millisecondsSinceStart();
            const std::lock_guard<std::mutex> g (m_lock);
            m_stamps.push_back ({ now, data[0], false });
        }
        void reportReceived (const unsigned char* data, size_t) override
        {
            const double now = DiagnosticClock::millisecondsSinceStart();
            const std::lock_guard<std::mutex> g (m_lock);
            m_stamps.push_back ({ now, data[0], true });
        }

        struct Stamp { double ms; unsigned char code; bool received; };
        std::vector<Stamp> get() { const std::lock_guard<std::mutex> g (m_lock); return m_stamps; }

    private:
        std::mutex m_lock;
        std::vector<Stamp> m_stamps;
    };

    juce::File writeFile (int64_t flaggedBytes)
    {
        UpdFileBuilder builder;
        builder.setSystemVersion (215);
        juce::Random random (42);
        for (int i = 0; i < 7; ++i)
        {
            auto& image = builder.image (i);
            image.data.setSize ((size_t) (flaggedBytes / 7 + (i == 0 ? flaggedBytes % 7 : 0)));
            random.fillBitsRandomly (image.data.getData(), image.data.getSize());
            image.update = true;
        }
        const auto bytes = builder.build();
        auto file = juce::File::createTempFile (".upd");
        file.replaceWithData (bytes.getData(), bytes.getSize());
        return file;
    }

    double cpuSeconds()
    {
        rusage usage {};
        getrusage (RUSAGE_SELF, &usage);
        return (double) usage.ru_utime.tv_sec + usage.ru_utime.tv_usec / 1.0e6
             + (double) usage.ru_stime.tv_sec + usage.ru_stime.tv_usec / 1.0e6;
    }

    double percentile (std::vector<double> values, double p)
    {
        if (values.empty())
            return 0.0;
        std::sort (values.begin(), values.end());
        const auto index = (size_t) std::min<double> ((double) values.size() - 1, p * (double) (values.size() - 1) + 0.5);
        return values[index];
    }

    /** Runs one update on the message loop of this process; returns false if it failed. */
    struct UpdateFigures
    {
        bool complete = false;
        double wallMs = 0.0;
        double cpuS = 0.0;
        std::vector<SendClock::Stamp> sends;
    };

    class Runner : private juce::Timer
    {
    public:
        UpdateFigures run (const juce::String& emulatorOptions, int64_t flaggedBytes)
        {
            juce::String error;
            if (! ControllerEmulator::install (emulatorOptions, error))
            {
                std::fprintf (stderr, "emulator: %s\n", error.toRawUTF8());
                return {};
            }
            HidUtil::setWireTap (&m_clock);
            const auto file = writeFile (flaggedBytes);

            UpdateFigures figures;
            {
                m_worker = std::make_unique<UpdateManager> (&m_owner, file);
                m_owner.showStatus (UpdaterOwner::UPDATER_STATUS_CONNECTED);
                const double wall0 = DiagnosticClock::millisecondsSinceStart();
                const double cpu0 = cpuSeconds();
                m_worker->startUpdate();
                startTimer (100);
                juce::MessageManager::getInstance()->runDispatchLoop();
                m_worker->waitForThreadToExit (-1);
                figures.wallMs = DiagnosticClock::millisecondsSinceStart() - wall0;
                figures.cpuS = cpuSeconds() - cpu0;
                m_owner.applyPending();
                figures.complete = m_owner.getStatus() == UpdaterOwner::UPDATER_STATUS_COMPLETE;
                m_worker.reset();
            }
            HidUtil::setWireTap (nullptr);
            ControllerEmulator::uninstall();
            file.deleteFile();
            figures.sends = m_clock.get();
            return figures;
        }

    private:
        void timerCallback() override
        {
            const auto s = m_owner.getStatus();
            if (s == UpdaterOwner::UPDATER_STATUS_COMPLETE || s == UpdaterOwner::UPDATER_STATUS_FAILED)
            {
                stopTimer();
                juce::MessageManager::getInstance()->stopDispatchLoop();
            }
        }

        StatusRelay m_owner;
        SendClock m_clock;
        std::unique_ptr<UpdateManager> m_worker;
    };

    int phaseRoundTrip()
    {
        Runner runner;
        const auto f = runner.run ("mode=update,busy=0", 1 << 20);

        // Per data exchange: the whole gap between two data commands, and the host's share of
        // it, from the answer's delivery on the message thread to the next command sent (the
        // rest is the emulated controller's clock thread and the delivery hop to the message
        // thread, which on a real controller is USB time).
        std::vector<double> gaps, host;
        double lastDataSend = -1.0, lastAnswer = -1.0;
        for (const auto& stamp : f.sends)
        {
            if (stamp.received)
            {
                lastAnswer = stamp.ms;
                continue;
            }
            if (stamp.code != HID_UPDATE_COM_DATA_SEND)
            {
                lastDataSend = -1.0;
                continue;
            }
            if (lastDataSend >= 0.0)
            {
                gaps.push_back ((stamp.ms - lastDataSend) * 1000.0);
                if (lastAnswer > lastDataSend)
                    host.push_back ((stamp.ms - lastAnswer) * 1000.0);
            }
            lastDataSend = stamp.ms;
        }
        std::printf ("roundtrip: %s, %zu data exchanges of 1 MiB flagged; request to next request: median %.1f us, p99 %.1f us;"
                     " host share (answer delivered to next request sent): median %.1f us, p99 %.1f us (goal: median <= 20 us)\n",
                     f.complete ? "complete" : "FAILED", gaps.size(), percentile (gaps, 0.5), percentile (gaps, 0.99),
                     percentile (host, 0.5), percentile (host, 0.99));
        return f.complete ? 0 : 1;
    }

    int phaseLatency()
    {
        // Normal firmware, so the probe ends at its first status report instead of waiting out
        // its 10 s.
        Runner runner;
        const int64_t bytes = 256 * 1024;
        const auto f = runner.run ("latency=1,busy=0", bytes);

        // Where the time beyond the ideal goes: from a request to its answer's delivery on the
        // message thread (the emulated controller's 1 ms, its clock's lateness and the delivery
        // hop), and from that delivery to the next request (the host).
        size_t exchanges = 0;
        double first = -1.0, lastAnswer = 0.0, lastSend = -1.0;
        std::vector<double> toAnswer, host;
        for (const auto& stamp : f.sends)
        {
            if (stamp.received)
            {
                if (first >= 0.0 && stamp.code != 0x01)   // not the normal firmware's own reports
                {
                    if (lastSend >= 0.0 && lastAnswer < lastSend)
                        toAnswer.push_back ((stamp.ms - lastSend) * 1000.0);
                    lastAnswer = stamp.ms;
                }
                continue;
            }
            ++exchanges;
            if (first < 0.0)
                first = stamp.ms;
            if (lastSend >= 0.0 && lastAnswer > lastSend)
                host.push_back ((stamp.ms - lastAnswer) * 1000.0);
            lastSend = stamp.ms;
        }
        const double measured = lastAnswer - first;
        const double ideal = (double) exchanges * 1.0;
        std::printf ("latency=1: %s, %zu exchanges for %lld flagged bytes; first request to last answer %.1f ms,"
                     " ideal %.1f ms, ratio %.4f (goal <= 1.02)\n",
                     f.complete ? "complete" : "FAILED", exchanges, (long long) bytes, measured, ideal, measured / ideal);
        std::printf ("latency=1: request to answer delivered: median %.1f us, p99 %.1f us; answer delivered to next request"
                     " (host): median %.1f us, p99 %.1f us\n",
                     percentile (toAnswer, 0.5), percentile (toAnswer, 0.99), percentile (host, 0.5), percentile (host, 0.99));
        std::printf ("cpu: %.3f s of CPU over %.3f s of wall time during the latency=1 update: %.1f ms of CPU per second"
                     " (both threads of the emulated controller included)\n",
                     f.cpuS, f.wallMs / 1000.0, f.cpuS * 1000.0 / (f.wallMs / 1000.0));
        return f.complete ? 0 : 1;
    }

    int phaseParse()
    {
        const auto file = writeFile (16 << 20);
        std::vector<double> times;
        for (int i = 0; i < 10; ++i)
        {
            UpdManager parser;
            const double t0 = DiagnosticClock::millisecondsSinceStart();
            const int result = parser.parseUpdFileAt (file, (const unsigned char*) UpdateManager::modelString);
            times.push_back (DiagnosticClock::millisecondsSinceStart() - t0);
            if (result == 0)
            {
                std::printf ("parse: FAILED\n");
                return 1;
            }
        }
        std::printf ("parse: 16 MiB file (%lld bytes), median %.1f ms, min %.1f ms over %zu runs\n",
                     (long long) file.getSize(), percentile (times, 0.5), percentile (times, 0.0), times.size());
        file.deleteFile();
        return 0;
    }
}

int main (int argc, char** argv)
{
    DiagnosticClock::millisecondsSinceStart();
    juce::String phase = argc >= 3 && juce::String (argv[1]) == "--phase" ? juce::String (argv[2]) : juce::String();

    if (phase.isEmpty())
    {
        // Each update phase in a fresh process; see the file comment.
        int status = 0;
        for (const char* p : { "roundtrip", "latency", "parse" })
        {
            juce::ChildProcess child;
            const juce::StringArray command { juce::File::getSpecialLocation (juce::File::currentExecutableFile).getFullPathName(), "--phase", p };
            if (! child.start (command))
            {
                std::fprintf (stderr, "cannot start %s\n", command.joinIntoString (" ").toRawUTF8());
                return 1;
            }
            std::fputs (child.readAllProcessOutput().toRawUTF8(), stdout);
            std::fflush (stdout);
            if (child.getExitCode() != 0)
                status = 1;
        }
        return status;
    }

    juce::ScopedJuceInitialiser_GUI toolkit;
    if (phase == "roundtrip") return phaseRoundTrip();
    if (phase == "latency")   return phaseLatency();
    if (phase == "parse")     return phaseParse();
    std::fprintf (stderr, "unknown phase %s (roundtrip, latency, parse)\n", phase.toRawUTF8());
    return 64;
}
