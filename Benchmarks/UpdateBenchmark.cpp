/*
    Benchmark of the update run, run by hand (not part of the test suite); prints figures:
      roundtrip  per request/answer against the zero-latency emulator, 1 MiB flagged
      latency    the same against latency=1 (256 KiB), and the total divided by the ideal
      lead       the same with the emulator's clock waking early by its learned wake-up delay
      cpu        CPU time per thread during that slow update
      parse      parse time of a 16 MiB update file
    The emulated controller stamps when each answer was due and when its clock handed it on, so
    the clock's own lateness is told apart from the host's share: from the answer handed on to
    the next request sent (the hand-over to the worker, its wake-up, the next request's write).
    The toolkit's message loop can run only once per process, so each update phase runs in a
    child process of this same program ("kvx_bench_update --phase NAME").
*/
#include "ControllerEmulator.h"
#include "DiagnosticClock.h"
#include "StatusRelay.h"
#include "UpdFileBuilder.h"
#include "UpdateManager.h"

#include <juce_events/juce_events.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <map>
#include <mutex>
#include <sys/resource.h>
#include <vector>

namespace
{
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

    /** CPU time of each thread of this process so far, by thread id, from the scheduler's own
        count (nanoseconds, unlike the tick-grained times of stat). */
    struct ThreadTime { juce::String name; double seconds = 0.0; };
    std::map<int, ThreadTime> threadTimes()
    {
        std::map<int, ThreadTime> times;
        for (const auto& entry : juce::RangedDirectoryIterator (juce::File ("/proc/self/task"), false, "*",
                                                               juce::File::findDirectories))
        {
            const auto dir = entry.getFile();
            std::ifstream schedstat (dir.getChildFile ("schedstat").getFullPathName().toRawUTF8());
            double nanoseconds = 0.0;
            if (! (schedstat >> nanoseconds))
                continue;
            times[dir.getFileName().getIntValue()] = { dir.getChildFile ("comm").loadFileAsString().trim(), nanoseconds / 1.0e9 };
        }
        return times;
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
        // What the emulated controller saw and sent, in DiagnosticClock milliseconds.
        struct Event { bool request; double dueMs, atMs; unsigned char code; };
        std::vector<Event> events;
        std::map<juce::String, double> cpuByThread;   // seconds, threads of one name together
    };

    double toDiagnosticMs (std::chrono::steady_clock::time_point t)
    {
        const auto nowMs = DiagnosticClock::millisecondsSinceStart();
        const auto now = std::chrono::steady_clock::now();
        return nowMs + std::chrono::duration<double, std::milli> (t - now).count();
    }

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
            const auto file = writeFile (flaggedBytes);

            UpdateFigures figures;
            {
                m_worker = std::make_unique<UpdateManager> (&m_owner, file);
                auto model = ControllerEmulator::getLastModel();
                if (model != nullptr)
                    model->recordTimings (true);
                m_owner.showStatus (UpdaterOwner::UPDATER_STATUS_CONNECTED);
                m_threadsAtStart = m_threadsLastSeen = threadTimes();
                const double wall0 = DiagnosticClock::millisecondsSinceStart();
                const double cpu0 = cpuSeconds();
                m_worker->startUpdate();
                startTimer (20);
                juce::MessageManager::getInstance()->runDispatchLoop();
                m_worker->waitForThreadToExit (-1);
                figures.wallMs = DiagnosticClock::millisecondsSinceStart() - wall0;
                figures.cpuS = cpuSeconds() - cpu0;
                m_owner.applyPending();
                figures.complete = m_owner.getStatus() == UpdaterOwner::UPDATER_STATUS_COMPLETE;

                // A thread that has ended counts with what it had at the last look (every 20 ms).
                for (const auto& [id, t] : threadTimes())
                    m_threadsLastSeen[id] = t;
                for (const auto& [id, t] : m_threadsLastSeen)
                {
                    const auto before = m_threadsAtStart.find (id);
                    figures.cpuByThread[t.name] += t.seconds - (before != m_threadsAtStart.end() ? before->second.seconds : 0.0);
                }

                if (model != nullptr)
                    for (const auto& t : model->takeTimings())
                        figures.events.push_back ({ t.request, toDiagnosticMs (t.due), toDiagnosticMs (t.at), t.code });
                m_worker.reset();
            }
            ControllerEmulator::uninstall();
            file.deleteFile();
            return figures;
        }

    private:
        void timerCallback() override
        {
            for (const auto& [id, t] : threadTimes())
                m_threadsLastSeen[id] = t;

            const auto s = m_owner.getStatus();
            if (s == UpdaterOwner::UPDATER_STATUS_COMPLETE || s == UpdaterOwner::UPDATER_STATUS_FAILED)
            {
                stopTimer();
                juce::MessageManager::getInstance()->stopDispatchLoop();
            }
        }

        StatusRelay m_owner;
        std::unique_ptr<UpdateManager> m_worker;
        std::map<int, ThreadTime> m_threadsAtStart, m_threadsLastSeen;
    };

    /** Per exchange, from what the emulated controller saw: its clock's lateness (an answer
        handed on after it was due) and the host's share (from the answer that ended a request,
        the last one handed on before the next request, to that next request's arrival). */
    struct ExchangeFigures
    {
        std::vector<double> lateness, host, requestToRequest;
        size_t exchanges = 0;
        double firstRequestMs = -1.0, lastAnswerMs = 0.0;
    };

    ExchangeFigures exchangesOf (const UpdateFigures& f, bool dataOnly)
    {
        ExchangeFigures e;
        double lastAnswer = -1.0, lastData = -1.0;
        for (const auto& event : f.events)
        {
            if (! event.request)
            {
                if (event.code < 0xF6)
                    continue;   // the normal firmware's own reports
                e.lateness.push_back ((event.atMs - event.dueMs) * 1000.0);
                e.lastAnswerMs = event.atMs;
                lastAnswer = event.atMs;
                continue;
            }

            ++e.exchanges;
            if (e.firstRequestMs < 0.0)
                e.firstRequestMs = event.atMs;
            const bool data = event.code == HID_UPDATE_COM_DATA_SEND;
            if (lastAnswer >= 0.0 && (! dataOnly || data))
                e.host.push_back ((event.atMs - lastAnswer) * 1000.0);
            if (data && lastData >= 0.0)
                e.requestToRequest.push_back ((event.atMs - lastData) * 1000.0);
            lastData = data ? event.atMs : -1.0;
            lastAnswer = -1.0;
        }
        return e;
    }

    void printCpu (const char* phase, const UpdateFigures& f)
    {
        const double wallS = f.wallMs / 1000.0;
        double host = 0.0;
        juce::String perThread;
        for (const auto& [name, seconds] : f.cpuByThread)
        {
            if (seconds < 0.0005)
                continue;
            perThread << (perThread.isEmpty() ? "" : ", ") << "\"" << name << "\" "
                      << juce::String (100.0 * seconds / wallS, 2) << " %";
            if (name != "emulator clock")
                host += seconds;
        }
        std::printf ("%s cpu: process %.1f %% of a core over %.3f s; by thread: %s; ours (all but the emulator's clock)"
                     " %.2f %% (goal <= 3 %% while the device is slow)\n",
                     phase, 100.0 * f.cpuS / wallS, wallS, perThread.toRawUTF8(), 100.0 * host / wallS);
    }

    int phaseRoundTrip()
    {
        Runner runner;
        const auto f = runner.run ("mode=update,busy=0", 1 << 20);
        const auto e = exchangesOf (f, true);
        std::printf ("roundtrip: %s, %zu data exchanges of 1 MiB flagged; request to next request: median %.1f us, p99 %.1f us\n",
                     f.complete ? "complete" : "FAILED", e.requestToRequest.size(),
                     percentile (e.requestToRequest, 0.5), percentile (e.requestToRequest, 0.99));
        std::printf ("roundtrip: emulator's clock late by median %.1f us, p99 %.1f us; host share (answer handed on to next"
                     " request sent): median %.1f us, p99 %.1f us (goal: median <= 20 us, p99 <= 200 us)\n",
                     percentile (e.lateness, 0.5), percentile (e.lateness, 0.99), percentile (e.host, 0.5), percentile (e.host, 0.99));
        printCpu ("roundtrip", f);
        return f.complete ? 0 : 1;
    }

    int phaseLatency (bool lead)
    {
        // Normal firmware, so the probe ends at its first status report instead of waiting out
        // its 10 s.
        Runner runner;
        const int64_t bytes = 256 * 1024;
        const auto f = runner.run (lead ? "latency=1,busy=0,lead" : "latency=1,busy=0", bytes);
        const auto e = exchangesOf (f, false);
        const char* name = lead ? "latency=1,lead" : "latency=1";

        const double measured = e.lastAnswerMs - e.firstRequestMs;
        const double ideal = (double) e.exchanges * 1.0;
        std::printf ("%s: %s, %zu exchanges for %lld flagged bytes; first request to last answer %.1f ms,"
                     " ideal %.1f ms, ratio %.4f (goal <= 1.02)\n",
                     name, f.complete ? "complete" : "FAILED", e.exchanges, (long long) bytes, measured, ideal, measured / ideal);
        const auto early = std::count_if (e.lateness.begin(), e.lateness.end(), [] (double us) { return us < 0.0; });
        std::printf ("%s: emulator's clock late by median %.1f us, p99 %.1f us; %lld of %zu answers early, the earliest"
                     " by %.1f us; host share: median %.1f us, p99 %.1f us\n",
                     name, percentile (e.lateness, 0.5), percentile (e.lateness, 0.99), (long long) early, e.lateness.size(),
                     early > 0 ? -percentile (e.lateness, 0.0) : 0.0, percentile (e.host, 0.5), percentile (e.host, 0.99));
        printCpu (name, f);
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
        for (const char* p : { "roundtrip", "latency", "lead", "parse" })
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
    if (phase == "latency")   return phaseLatency (false);
    if (phase == "lead")      return phaseLatency (true);
    if (phase == "parse")     return phaseParse();
    std::fprintf (stderr, "unknown phase %s (roundtrip, latency, lead, parse)\n", phase.toRawUTF8());
    return 64;
}
