/*
    kvx-update: the headless updater for Linux users, support and the factory. It runs the same
    update worker as the window, on the toolkit's message loop, and says in one line what
    happened when an update fails.
*/
#include "KvxUpdateOptions.h"

#include "ControllerEmulator.h"
#include "DiagnosticClock.h"
#include "HidUtil.h"
#include "StatusRelay.h"
#include "TraceSink.h"
#include "UpdateManager.h"
#include "UpdateTimeLimits.h"
#include "UsbIds.h"
#include "WireLog.h"
#include "debug.h"

#include <juce_events/juce_events.h>

#include <csignal>
#include <cstdio>
#include <memory>
#include <unistd.h>

#ifndef KVX_VERSION
 #define KVX_VERSION "0.0.0"
#endif

namespace
{
    // The handler only counts; the message thread looks at the count between two turns of the
    // loop and does the rest.
    volatile std::sig_atomic_t interruptCount = 0;

    extern "C" void onInterrupt (int)
    {
        interruptCount = interruptCount + 1;
    }

    void installInterruptHandler()
    {
        struct sigaction action {};
        action.sa_handler = onInterrupt;
        sigemptyset (&action.sa_mask);
        action.sa_flags = SA_RESTART;
        sigaction (SIGINT, &action, nullptr);
    }

    juce::String versionText (int version)
    {
        return juce::String (version / 100) + "." + juce::String (version % 100).paddedLeft ('0', 2);
    }

    juce::String elapsedText (double milliseconds)
    {
        const int seconds = (int) (milliseconds / 1000.0);
        return juce::String (seconds / 60).paddedLeft ('0', 2) + ":" + juce::String (seconds % 60).paddedLeft ('0', 2);
    }

    void errorLine (const juce::String& text)
    {
        std::fprintf (stderr, "kvx-update: %s\n", text.toRawUTF8());
        std::fflush (stderr);
    }

    void outputLine (const juce::String& text)
    {
        std::fprintf (stdout, "%s\n", text.toRawUTF8());
        std::fflush (stdout);
    }

    //==============================================================================
    // Runs as the message loop's guest: the loop blocks until an event comes (a report, a
    // status, the timer that shows progress and looks at Ctrl-C), so nothing spins.
    class CommandLineUpdate : private juce::Timer
    {
    public:
        explicit CommandLineUpdate (const KvxUpdateOptions& options)
            : m_options (options),
              m_terminal (isatty (STDOUT_FILENO) != 0)
        {
        }

        ~CommandLineUpdate() override
        {
            stopTimer();
            // The worker first: its thread and its device link use the tap and the emulator.
            m_worker.reset();
            HidUtil::setWireTap (nullptr);
            if (m_options.emulate)
                ControllerEmulator::uninstall();
            TraceSink::closeFile();
        }

        int run()
        {
            juce::String error;
            UpdateTimeLimits::setScale (m_options.timeoutScale);

            if (m_options.trace.isNotEmpty()
                && ! TraceSink::openFile (juce::File::getCurrentWorkingDirectory().getChildFile (m_options.trace), error))
                return usageError (error);

            if (m_options.wireLog.isNotEmpty())
            {
                if (! m_wireLog.open (juce::File::getCurrentWorkingDirectory().getChildFile (m_options.wireLog), error))
                    return usageError (error);
                HidUtil::setWireTap (&m_wireLog);
            }

            if (m_options.emulate && ! ControllerEmulator::install (m_options.emulatorOptions, error))
                return usageError ("--emulate: " + error);

            // The file, parsed by the worker as it is constructed.
            const auto file = m_options.file.isEmpty()
                                  ? UpdManager::getUpdateFileDirectory().getChildFile (UpdateManager::updateFileName)
                                  : juce::File::getCurrentWorkingDirectory().getChildFile (m_options.file);
            if (m_options.file.isEmpty())
                m_worker = std::make_unique<UpdateManager> (&m_owner);
            else
                m_worker = std::make_unique<UpdateManager> (&m_owner, file);

            outputLine ("Update file: " + file.getFullPathName());
            if (! m_worker->isDeviceValid())
            {
                const auto& report = m_worker->getParseReport();
                const auto reason = report.failure != UpdParseReport::none
                                        ? report.describe()
                                        : "system version " + juce::String (m_worker->getSystemVersion()) + " is not usable";
                errorLine ("update file not accepted: " + file.getFullPathName() + ": " + reason);
                return finish (exitFileRejected, "file-rejected");
            }
            m_updateVersion = m_worker->getSystemVersion();
            outputLine ("Update version: " + versionText (m_updateVersion));

            installInterruptHandler();
            m_waitDeadline = juce::Time::getMillisecondCounterHiRes() + m_options.waitSeconds * 1000.0;
            m_phase = Phase::waiting;
            if (! checkForController())
                startTimer (20);
            // Until endWith(): also when it was called already, the loop ends on its quit message.
            juce::MessageManager::getInstance()->runDispatchLoop();
            return m_exitCode;
        }

    private:
        enum class Phase { waiting, updating, done };

        int usageError (const juce::String& text)
        {
            errorLine (text);
            return exitUsage;
        }

        /** Ends the message loop with this exit status. */
        void endWith (int exitCode)
        {
            stopTimer();
            m_phase = Phase::done;
            m_exitCode = exitCode;
            juce::MessageManager::getInstance()->stopDispatchLoop();
        }

        void timerCallback() override
        {
            if (m_phase == Phase::waiting)
            {
                if (interruptCount > 0)
                {
                    errorLine ("interrupted while waiting for the controller; nothing was written");
                    endWith (exitInterrupted);
                    return;
                }
                checkForController();
                return;
            }

            if (m_phase == Phase::updating)
                updateTick();
        }

        /** False while still waiting; true when the controller was found (and the update, if
            any, started), or the wait is over (and the loop asked to end). */
        bool checkForController()
        {
            // Another updater drives it: waiting would only delay the same answer.
            if (auto* link = HidUtil::getInstance(); link != nullptr && link->isControllerInUseElsewhere())
            {
                errorLine ("the controller is in use by another updater");
                endWith (finish (exitNotConnected, "in-use"));
                return true;
            }

            if (m_worker->getCurrentVersionFromDevice() != 0)
            {
                if (juce::Time::getMillisecondCounterHiRes() < m_waitDeadline)
                {
                    if (! m_announcedWait)
                    {
                        outputLine ("Waiting up to " + juce::String (m_options.waitSeconds) + " s for the controller...");
                        m_announcedWait = true;
                    }
                    return false;
                }

                juce::String text = "controller not connected: no KVX-520 (USB "
                                    + juce::String::toHexString (kvx::usbVendorId).paddedLeft ('0', 4) + ":"
                                    + juce::String::toHexString (kvx::usbProductId).paddedLeft ('0', 4) + ") found";
                if (m_options.waitSeconds > 0.0)
                    text << " within " << juce::String (m_options.waitSeconds) << " s";
                if (! m_options.emulate)
                    text << "; if it is plugged in, check that you may open its hidraw device (see the udev rule in the README)";
                errorLine (text);
                endWith (finish (exitNotConnected, "not-connected"));
                return true;
            }

            m_currentVersion = m_worker->getCurrentVersion();
            outputLine ("Controller: " + juce::String (getModelNameString (m_worker->getDeviceId()))
                        + ", current version " + versionText (m_currentVersion));

            if (m_options.info)
            {
                endWith (finish (exitComplete, "info"));
                return true;
            }

            startUpdate();
            return true;
        }

        void startUpdate()
        {
            m_owner.showStatus (UpdaterOwner::UPDATER_STATUS_CONNECTED);
            m_interruptsBefore = m_interruptsSeen = interruptCount;
            m_updateStarted = juce::Time::getMillisecondCounterHiRes();
            m_phase = Phase::updating;
            m_worker->startUpdate();
            startTimer (50);
        }

        void updateTick()
        {
            showProgress (false);

            if (interruptCount != m_interruptsSeen)
            {
                m_interruptsSeen = interruptCount;
                endProgressLine();
                if (m_interruptsSeen - m_interruptsBefore == 1)
                {
                    errorLine ("the update is still running. Abandoning it now can leave the controller unusable "
                               "until it is updated again. Press Ctrl-C again to abandon the update.");
                }
                else
                {
                    errorLine ("abandoning the update; waiting for the controller's last answer...");
                    m_worker->quitUpdate();
                    m_owner.applyPending();
                    endUpdate (true);
                    return;
                }
            }

            if (isFinal (m_owner.getStatus()))
                endUpdate (false);
        }

        void endUpdate (bool abandoned)
        {
            m_worker->waitForThreadToExit (-1);
            m_owner.applyPending();
            showProgress (true);
            endProgressLine();

            const double took = juce::Time::getMillisecondCounterHiRes() - m_updateStarted;
            if (! abandoned && m_owner.getStatus() == UpdaterOwner::UPDATER_STATUS_COMPLETE)
            {
                outputLine ("Update complete in " + juce::String (took / 1000.0, 1) + " s");
                endWith (finish (exitComplete, "complete"));
                return;
            }

            const auto failure = m_worker->getFailure();
            errorLine ((abandoned ? "update abandoned: " : "update failed: ") + failure.describe());
            juce::StringArray details;
            if (m_options.trace.isNotEmpty())
                details.add ("the trace " + m_options.trace);
            if (m_options.wireLog.isNotEmpty())
                details.add ("the wire log " + m_options.wireLog);
            if (! details.isEmpty())
                errorLine ("details in " + details.joinIntoString (" and "));
            endWith (finish (exitFailed, "failed"));
        }

        static bool isFinal (UpdaterOwner::UpdaterStatus_t status)
        {
            return status == UpdaterOwner::UPDATER_STATUS_COMPLETE || status == UpdaterOwner::UPDATER_STATUS_FAILED;
        }

        void showProgress (bool force)
        {
            const int percent = juce::jlimit (0, 100, (int) std::floor (m_owner.getProgress() * 100.0 + 1.0e-9));
            const double elapsed = juce::Time::getMillisecondCounterHiRes() - m_updateStarted;

            if (m_terminal)
            {
                const int secondNow = (int) (elapsed / 1000.0);
                if (! force && percent == m_shownPercent && secondNow == m_shownSecond)
                    return;
                constexpr int width = 40;
                const int filled = percent * width / 100;
                juce::String bar = juce::String::repeatedString ("#", filled) + juce::String::repeatedString ("-", width - filled);
                std::fprintf (stdout, "\r[%s] %3d%%  %s", bar.toRawUTF8(), percent, elapsedText (elapsed).toRawUTF8());
                std::fflush (stdout);
                m_lineOpen = true;
                m_shownSecond = secondNow;
            }
            else if (percent != m_shownPercent)
            {
                outputLine ("progress " + juce::String (percent) + "% (" + juce::String (elapsed / 1000.0, 1) + " s)");
            }
            m_shownPercent = percent;
        }

        void endProgressLine()
        {
            if (m_lineOpen)
            {
                std::fprintf (stdout, "\n");
                std::fflush (stdout);
                m_lineOpen = false;
            }
        }

        int finish (int exitCode, const char* result)
        {
            if (m_options.json)
            {
                auto orNull = [] (int v) { return v >= 0 ? juce::String (v) : juce::String ("null"); };
                char elapsed[32];
                std::snprintf (elapsed, sizeof (elapsed), "%.3f", DiagnosticClock::millisecondsSinceStart());
                outputLine (juce::String ("{\"result\": \"") + result + "\", \"currentVersion\": " + orNull (m_currentVersion)
                            + ", \"updateVersion\": " + orNull (m_updateVersion) + ", \"elapsedMs\": " + juce::String (elapsed) + "}");
            }
            return exitCode;
        }

        KvxUpdateOptions m_options;
        StatusRelay m_owner;                       // outlives the worker
        WireLog m_wireLog;                         // outlives the worker
        std::unique_ptr<UpdateManager> m_worker;
        const bool m_terminal;
        Phase m_phase = Phase::waiting;
        int m_exitCode = exitFailed;
        double m_waitDeadline = 0.0;
        bool m_announcedWait = false;
        int m_interruptsBefore = 0;
        int m_interruptsSeen = 0;
        double m_updateStarted = 0.0;
        int m_currentVersion = -1;
        int m_updateVersion = -1;
        int m_shownPercent = -1;
        int m_shownSecond = -1;
        bool m_lineOpen = false;
    };
}

int main (int argc, char** argv)
{
    DiagnosticClock::millisecondsSinceStart();   // the origin of every stamp

    juce::StringArray args;
    for (int i = 1; i < argc; ++i)
        args.add (juce::String::fromUTF8 (argv[i]));

    KvxUpdateOptions options;
    juce::String error;
    if (! KvxUpdateOptions::parse (args, options, error))
    {
        errorLine (error);
        std::fprintf (stderr, "Try 'kvx-update --help'.\n");
        return exitUsage;
    }
    if (options.help)
    {
        std::fputs (KvxUpdateOptions::usage().toRawUTF8(), stdout);
        return exitComplete;
    }
    if (options.version)
    {
        outputLine ("kvx-update " KVX_VERSION);
        if (kvx::usbIdentityIsSharedTest)
            outputLine (kvx::sharedTestIdentityNote);
        return exitComplete;
    }

    juce::ScopedJuceInitialiser_GUI toolkit;
    int result;
    {
        CommandLineUpdate update (options);
        result = update.run();
    }
    return result;
}
