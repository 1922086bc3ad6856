/*
    Benchmark of the update run, run by hand (not part of the test suite); prints figures:
      roundtrip  per request/answer against the zero-latency emulator, 1 MiB flagged
      latency    the same against latency=1 (256 KiB): the raw ratio to the ideal and the host's
                 own ratio, 1 + host share / latency
      lead       the same with the emulator's clock waking early by its learned wake-up delay
      memory     peak RSS of kvx-update --emulate (the program beside this one) per file size
      parse      parse time of a 16 MiB update file
    The emulated controller stamps when each answer was due and when its clock handed it on, so
    the clock's own lateness is told apart from the host's share: from the answer handed on to
    the next request sent (the hand-over to the worker, its wake-up, the next request's write).

    What it measures is the host alone. CPU time and wake-ups (voluntary context switches) of
    every thread are read twice, from the scheduler's own counts in /proc: at the phase's start,
    the first request (so the silent probe before it is left out), and at its end, on the worker
    thread as its run ends (it is the one thread that ends during a phase). Nothing samples in
    between; the message thread runs nothing of the benchmark's but the one message that ends
    its loop.

    The toolkit's message loop can run only once per process, so each update phase runs in a
    child process of this same program ("kvx_bench_update --phase NAME"). Two more modes watch
    another process from outside, for Benchmarks/window-vs-cli.sh: "--watch PID LABEL" reads its
    threads when its update worker appears and when it has gone (polled every 10 ms from here,
    which costs the watched process nothing), "--idle PID SECONDS LABEL" over a fixed time.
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
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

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

    double processCpuSeconds()
    {
        rusage usage {};
        getrusage (RUSAGE_SELF, &usage);
        return (double) usage.ru_utime.tv_sec + usage.ru_utime.tv_usec / 1.0e6
             + (double) usage.ru_stime.tv_sec + usage.ru_stime.tv_usec / 1.0e6;
    }

    double nowMs() { return DiagnosticClock::millisecondsSinceStart(); }

    //==============================================================================
    /** One thread as the scheduler counts it: CPU time (nanoseconds, unlike the tick-grained
        times of stat) and how often it went to sleep of its own accord, which is how often it
        was woken. */
    struct ThreadCount
    {
        std::string name;
        double cpuS = 0.0;
        long wakeUps = 0;
    };
    using ThreadCounts = std::map<int, ThreadCount>;

    ThreadCounts readThreads (int pid)
    {
        ThreadCounts counts;
        const juce::File tasks ("/proc/" + juce::String (pid) + "/task");
        for (const auto& entry : juce::RangedDirectoryIterator (tasks, false, "*", juce::File::findDirectories))
        {
            const auto dir = entry.getFile();
            ThreadCount c;
            std::ifstream schedstat (dir.getChildFile ("schedstat").getFullPathName().toRawUTF8());
            double nanoseconds = 0.0;
            if (! (schedstat >> nanoseconds))
                continue;
            c.cpuS = nanoseconds / 1.0e9;
            std::ifstream comm (dir.getChildFile ("comm").getFullPathName().toRawUTF8());
            std::getline (comm, c.name);
            std::ifstream status (dir.getChildFile ("status").getFullPathName().toRawUTF8());
            for (std::string line; std::getline (status, line);)
                if (line.rfind ("voluntary_ctxt_switches:", 0) == 0)
                    c.wakeUps = std::stol (line.substr (24));
            counts[dir.getFileName().getIntValue()] = c;
        }
        return counts;
    }

    /** What the threads did between two readings, the message thread (the process's first)
        apart; threads of one name together. */
    struct Usage
    {
        double wallS = 0.0;
        std::map<std::string, double> cpuS;
        std::map<std::string, long> wakeUps;
        double messageThreadCpuS = 0.0;
        long messageThreadWakeUps = 0;
        double oursS = 0.0;   // every thread but the emulator's clock
    };

    Usage usageBetween (const ThreadCounts& start, const ThreadCounts& end, int mainThread, double wallS)
    {
        Usage u;
        u.wallS = wallS;
        for (const auto& [id, t] : end)
        {
            const auto before = start.find (id);
            const double cpu = t.cpuS - (before != start.end() ? before->second.cpuS : 0.0);
            const long wakeUps = t.wakeUps - (before != start.end() ? before->second.wakeUps : 0);
            const auto name = id == mainThread ? std::string ("message thread") : t.name;
            u.cpuS[name] += cpu;
            u.wakeUps[name] += wakeUps;
            if (id == mainThread)
            {
                u.messageThreadCpuS = cpu;
                u.messageThreadWakeUps = wakeUps;
            }
            if (t.name != "emulator clock")
                u.oursS += cpu;
        }
        return u;
    }

    void printUsage (const char* phase, const Usage& u, const char* goal)
    {
        juce::String perThread;
        for (const auto& [name, seconds] : u.cpuS)
        {
            perThread << (perThread.isEmpty() ? "" : ", ") << "\"" << juce::String (name) << "\" "
                      << juce::String (100.0 * seconds / u.wallS, 2) << " % ("
                      << juce::String ((int) std::lround ((double) u.wakeUps.at (name) / u.wallS)) << " wake-ups/s)";
        }
        std::printf ("%s cpu over %.3f s: ours (all but the emulator's clock) %.2f %% of a core%s; message thread %.2f %%,"
                     " %.0f wake-ups/s (goal <= 100); by thread: %s\n",
                     phase, u.wallS, 100.0 * u.oursS / u.wallS, goal, 100.0 * u.messageThreadCpuS / u.wallS,
                     (double) u.messageThreadWakeUps / u.wallS, perThread.toRawUTF8());
    }

    double percentile (std::vector<double> values, double p)
    {
        if (values.empty())
            return 0.0;
        std::sort (values.begin(), values.end());
        const auto index = (size_t) std::min<double> ((double) values.size() - 1, p * (double) (values.size() - 1) + 0.5);
        return values[index];
    }

    //==============================================================================
    /** Runs one update on the message loop of this process. */
    struct UpdateFigures
    {
        bool complete = false;
        Usage usage;
        double processCpuS = 0.0;     // the whole process over the phase, as a check
        // What the emulated controller saw and sent, in DiagnosticClock milliseconds.
        struct Event { bool request; double dueMs, atMs; unsigned char code; };
        std::vector<Event> events;
    };

    double toDiagnosticMs (std::chrono::steady_clock::time_point t)
    {
        const auto diagnosticNow = nowMs();
        const auto now = std::chrono::steady_clock::now();
        return diagnosticNow + std::chrono::duration<double, std::milli> (t - now).count();
    }

    /** The phase's two readings: the first at the first request (on the worker thread, from
        the wire tap), the last as the worker's run ends (on the worker thread too). */
    struct PhaseClock : public HidWireTap
    {
        void reportSent (const unsigned char*, size_t, bool) override
        {
            if (started.exchange (true))
                return;
            startMs = nowMs();
            startCpuS = processCpuSeconds();
            start = readThreads (getpid());
        }
        void reportReceived (const unsigned char*, size_t) override {}

        void end()
        {
            endMs = nowMs();
            endCpuS = processCpuSeconds();
            last = readThreads (getpid());
        }

        std::atomic<bool> started { false };
        double startMs = 0.0, endMs = 0.0, startCpuS = 0.0, endCpuS = 0.0;
        ThreadCounts start, last;
    };

    class MeasuredWorker : public UpdateManager
    {
    public:
        MeasuredWorker (UpdaterOwner* owner, const juce::File& file, PhaseClock& clock)
            : UpdateManager (owner, file), m_clock (clock) {}
        ~MeasuredWorker() override { quitUpdate(); }

        void run() override
        {
            UpdateManager::run();
            m_clock.end();
            juce::MessageManager::callAsync ([] { juce::MessageManager::getInstance()->stopDispatchLoop(); });
        }

    private:
        PhaseClock& m_clock;
    };

    UpdateFigures runUpdate (const juce::String& emulatorOptions, int64_t flaggedBytes)
    {
        UpdateFigures figures;
        juce::String error;
        if (! ControllerEmulator::install (emulatorOptions, error, ControllerEmulator::ReceivedImages::notKept))
        {
            std::fprintf (stderr, "emulator: %s\n", error.toRawUTF8());
            return figures;
        }
        const auto file = writeFile (flaggedBytes);
        {
            StatusRelay owner;
            PhaseClock clock;
            HidUtil::setWireTap (&clock);
            MeasuredWorker worker (&owner, file, clock);
            auto model = ControllerEmulator::getLastModel();
            if (model != nullptr)
                model->recordTimings (true);
            owner.showStatus (UpdaterOwner::UPDATER_STATUS_CONNECTED);
            worker.startUpdate();
            juce::MessageManager::getInstance()->runDispatchLoop();
            worker.waitForThreadToExit (-1);
            HidUtil::setWireTap (nullptr);

            owner.applyPending();
            figures.complete = owner.getStatus() == UpdaterOwner::UPDATER_STATUS_COMPLETE;
            figures.usage = usageBetween (clock.start, clock.last, getpid(), (clock.endMs - clock.startMs) / 1000.0);
            figures.processCpuS = clock.endCpuS - clock.startCpuS;
            if (model != nullptr)
                for (const auto& t : model->takeTimings())
                    figures.events.push_back ({ t.request, toDiagnosticMs (t.due), toDiagnosticMs (t.at), t.code });
        }
        ControllerEmulator::uninstall();
        file.deleteFile();
        return figures;
    }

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

    void printProcessCheck (const char* phase, const UpdateFigures& f)
    {
        double threads = 0.0;
        for (const auto& [name, seconds] : f.usage.cpuS)
            threads += seconds;
        std::printf ("%s: the whole process used %.2f %% of a core, its threads' sum %.2f %% (a thread that ended"
                     " before the last reading is in the first only)\n",
                     phase, 100.0 * f.processCpuS / f.usage.wallS, 100.0 * threads / f.usage.wallS);
    }

    int phaseRoundTrip()
    {
        const auto f = runUpdate ("mode=update,busy=0", 1 << 20);
        const auto e = exchangesOf (f, true);
        std::printf ("roundtrip: %s, %zu data exchanges of 1 MiB flagged; request to next request: median %.1f us, p99 %.1f us\n",
                     f.complete ? "complete" : "FAILED", e.requestToRequest.size(),
                     percentile (e.requestToRequest, 0.5), percentile (e.requestToRequest, 0.99));
        std::printf ("roundtrip: emulator's clock late by median %.1f us, p99 %.1f us; host share (answer handed on to next"
                     " request sent): median %.1f us, p99 %.1f us (goal: median <= 20 us, p99 <= 200 us)\n",
                     percentile (e.lateness, 0.5), percentile (e.lateness, 0.99), percentile (e.host, 0.5), percentile (e.host, 0.99));
        printUsage ("roundtrip (from the first request, after the probe)", f.usage, "");
        printProcessCheck ("roundtrip", f);
        return f.complete ? 0 : 1;
    }

    int phaseLatency (bool lead)
    {
        // Normal firmware, so the probe ends at its first status report instead of waiting out
        // its 10 s.
        const int64_t bytes = 256 * 1024;
        const double latencyUs = 1000.0;
        const auto f = runUpdate (lead ? "latency=1,busy=0,lead" : "latency=1,busy=0", bytes);
        const auto e = exchangesOf (f, false);
        const char* name = lead ? "latency=1,lead" : "latency=1";

        const double measured = e.lastAnswerMs - e.firstRequestMs;
        const double ideal = (double) e.exchanges * latencyUs / 1000.0;
        std::printf ("%s: %s, %zu exchanges for %lld flagged bytes; first request to last answer %.1f ms,"
                     " ideal %.1f ms, raw ratio %.4f (the emulator's lateness included)\n",
                     name, f.complete ? "complete" : "FAILED", e.exchanges, (long long) bytes, measured, ideal, measured / ideal);
        const auto early = std::count_if (e.lateness.begin(), e.lateness.end(), [] (double us) { return us < 0.0; });
        std::printf ("%s: emulator's clock late by median %.1f us, p99 %.1f us; %lld of %zu answers early, the earliest"
                     " by %.1f us\n",
                     name, percentile (e.lateness, 0.5), percentile (e.lateness, 0.99), (long long) early, e.lateness.size(),
                     early > 0 ? -percentile (e.lateness, 0.0) : 0.0);
        const double hostP50 = percentile (e.host, 0.5), hostP99 = percentile (e.host, 0.99);
        std::printf ("%s: host share median %.1f us, p99 %.1f us; host's own ratio (1 + host share / latency) median %.4f,"
                     " p99 %.4f (goal: median <= 1.03)\n",
                     name, hostP50, hostP99, 1.0 + hostP50 / latencyUs, 1.0 + hostP99 / latencyUs);
        printUsage (name, f.usage, " (goal <= 2.5 % while the device is slow)");
        printProcessCheck (name, f);
        return f.complete ? 0 : 1;
    }

    //==============================================================================
    /** The VmHWM line of a process's status: its peak resident set so far, in bytes; -1 when
        it cannot be read (the process has gone). */
    int64_t peakRssSoFar (pid_t pid)
    {
        std::ifstream status ("/proc/" + std::to_string (pid) + "/status");
        for (std::string line; std::getline (status, line);)
            if (line.rfind ("VmHWM:", 0) == 0)
                return (int64_t) std::stoll (line.substr (6)) * 1024;
        return -1;
    }

    /** Runs a program to its end; its peak RSS in bytes (-1 when it could not be run). Read
        from its own high-water mark while it runs, since what wait4 reports for a spawned
        child also counts the spawning process's peak. */
    int64_t peakRssOf (const std::vector<std::string>& command, int& exitStatus)
    {
        std::vector<char*> argv;
        for (const auto& a : command)
            argv.push_back (const_cast<char*> (a.c_str()));
        argv.push_back (nullptr);

        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init (&actions);
        posix_spawn_file_actions_addopen (&actions, 1, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addopen (&actions, 2, "/dev/null", O_WRONLY, 0);
        pid_t pid = 0;
        const int spawned = posix_spawn (&pid, argv[0], &actions, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy (&actions);
        if (spawned != 0)
            return -1;

        int64_t peak = -1;
        int status = 0;
        for (;;)
        {
            // The high-water mark only rises, so the last reading before the end is the peak
            // (but for the program's own teardown).
            const auto now = peakRssSoFar (pid);
            peak = std::max (peak, now);
            const auto ended = waitpid (pid, &status, WNOHANG);
            if (ended == pid)
                break;
            if (ended < 0)
                return -1;
            std::this_thread::sleep_for (std::chrono::milliseconds (5));
        }
        exitStatus = WIFEXITED (status) ? WEXITSTATUS (status) : -1;
        return peak;
    }

    int phaseMemory()
    {
        const auto program = juce::File::getSpecialLocation (juce::File::currentExecutableFile).getSiblingFile ("kvx-update");
        if (! program.existsAsFile())
        {
            std::printf ("memory: %s not found\n", program.getFullPathName().toRawUTF8());
            return 1;
        }
        // The runs' update history stays out of the user's.
        ::setenv ("KVX_UPDATER_HISTORY", "off", 1);
        int status = 0;
        int64_t base = -1;
        for (const int64_t bytes : { (int64_t) 62, (int64_t) 1 << 20, (int64_t) 4 << 20, (int64_t) 15 << 20 })
        {
            const auto file = writeFile (bytes);
            const auto size = file.getSize();
            int exitStatus = -1;
            const auto rss = peakRssOf ({ program.getFullPathName().toStdString(), "--emulate",
                                          "--file", file.getFullPathName().toStdString(), "-q" }, exitStatus);
            file.deleteFile();
            if (rss < 0 || exitStatus != 0)
            {
                std::printf ("memory: kvx-update --emulate with a %lld-byte file FAILED (exit %d)\n", (long long) size, exitStatus);
                status = 1;
                continue;
            }
            if (base < 0)
            {
                base = rss;
                std::printf ("memory: kvx-update --emulate, peak RSS with a %lld-byte file (the base): %.1f MB\n",
                             (long long) size, (double) rss / 1.0e6);
                continue;
            }
            std::printf ("memory: kvx-update --emulate, peak RSS with a %.1f MB file: %.1f MB = base + %.2f x file"
                         " (goal <= 1.5)\n",
                         (double) size / 1.0e6, (double) rss / 1.0e6, (double) (rss - base) / (double) size);
        }
        return status;
    }

    int phaseParse()
    {
        const auto file = writeFile (16 << 20);
        std::vector<double> times;
        for (int i = 0; i < 10; ++i)
        {
            UpdManager parser;
            const double t0 = nowMs();
            const int result = parser.parseUpdFileAt (file, (const unsigned char*) UpdateManager::modelString);
            times.push_back (nowMs() - t0);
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

    //==============================================================================
    bool isWorker (const ThreadCount& t) { return t.name == "UpdateManager"; }

    /** Another process's update: its threads when its worker appears and when it has gone. */
    int watchUpdate (int pid, const juce::String& label)
    {
        const auto sleep = [] { std::this_thread::sleep_for (std::chrono::milliseconds (10)); };
        const auto alive = [pid] { return juce::File ("/proc/" + juce::String (pid) + "/task").isDirectory(); };
        const auto hasWorker = [] (const ThreadCounts& c)
        {
            return std::any_of (c.begin(), c.end(), [] (const auto& entry) { return isWorker (entry.second); });
        };

        ThreadCounts start;
        while (alive() && ! hasWorker (start = readThreads (pid)))
            sleep();
        const double startMs = nowMs();
        ThreadCounts last = start;
        for (;;)
        {
            auto now = readThreads (pid);
            if (! alive() || ! hasWorker (now))
                break;
            last = std::move (now);
            sleep();
        }
        const double endMs = nowMs();
        if (start.empty())
        {
            std::printf ("%s: the process ended before an update started\n", label.toRawUTF8());
            return 1;
        }
        // The worker counts with its last reading, at most 10 ms before it ended.
        const auto usage = usageBetween (start, last, pid, (endMs - startMs) / 1000.0);
        std::printf ("%s: update worker ran %.1f ms\n", label.toRawUTF8(), endMs - startMs);
        printUsage (label.toRawUTF8(), usage, "");
        return 0;
    }

    int watchIdle (int pid, double seconds, const juce::String& label)
    {
        const auto start = readThreads (pid);
        const double startMs = nowMs();
        std::this_thread::sleep_for (std::chrono::milliseconds ((int) (seconds * 1000.0)));
        const auto end = readThreads (pid);
        const auto usage = usageBetween (start, end, pid, (nowMs() - startMs) / 1000.0);
        printUsage (label.toRawUTF8(), usage, "");
        return 0;
    }
}

int main (int argc, char** argv)
{
    DiagnosticClock::millisecondsSinceStart();
    const juce::String mode = argc >= 2 ? juce::String (argv[1]) : juce::String();
    if (mode == "--watch" && argc >= 4)
        return watchUpdate (juce::String (argv[2]).getIntValue(), argv[3]);
    if (mode == "--idle" && argc >= 5)
        return watchIdle (juce::String (argv[2]).getIntValue(), juce::String (argv[3]).getDoubleValue(), argv[4]);

    juce::String phase = argc >= 3 && mode == "--phase" ? juce::String (argv[2]) : juce::String();
    if (phase.isEmpty())
    {
        // Each update phase in a fresh process; see the file comment.
        int status = 0;
        for (const char* p : { "roundtrip", "latency", "lead", "memory", "parse" })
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

    if (phase == "memory") return phaseMemory();
    if (phase == "parse")  return phaseParse();

    juce::ScopedJuceInitialiser_GUI toolkit;
    if (phase == "roundtrip") return phaseRoundTrip();
    if (phase == "latency")   return phaseLatency (false);
    if (phase == "lead")      return phaseLatency (true);
    std::fprintf (stderr, "unknown phase %s (roundtrip, latency, lead, memory, parse)\n", phase.toRawUTF8());
    return 64;
}
