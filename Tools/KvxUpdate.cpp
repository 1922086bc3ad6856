/*
    kvx-update: the headless updater for Linux users, support and the factory. It runs the same
    update worker as the window, on the toolkit's message loop, and says in one line what
    happened when an update fails.
*/
#include "ConsoleText.h"
#include "ProgramArguments.h"
#include "KvxUpdateOptions.h"
#include "NoAccessAdvice.h"
#include "ProgramVersion.h"
#include "VersionText.h"
#include "ProgressLine.h"
#include "LoopTicker.h"
#include "TerminalWidth.h"

#include "ControllerEmulator.h"
#include "ResourceHeadroom.h"
#include "DiagnosticClock.h"
#include "DiagnosticWarnings.h"
#include "HidAdvice.h"
#include "HidPlatform.h"
#include "EnvironmentVariables.h"
#include "HidUtil.h"
#include "InterruptRequests.h"
#include "ProcessSignals.h"
#include "SessionInhibitor.h"
#include "SleepInhibitor.h"
#include "StatusRelay.h"
#include "TraceSink.h"
#include "UpdateHistory.h"
#include "UpdateRecord.h"
#include "UpdateManager.h"
#include "UpdFileVerdict.h"
#include "UpdateTimeLimits.h"
#include "UsbIds.h"
#include "WireLog.h"
#include "debug.h"

#include <juce_events/juce_events.h>

#include <cstdio>
#include <memory>
#include <unistd.h>


namespace
{
    // A wait for an answer is shown once it has lasted this long, so that a slow controller
    // never looks like a hang.
    constexpr double showWaitAfterMs = 2000.0;
    // Without a terminal a long wait is reported again every this many seconds.
    constexpr int plainWaitRepeatSeconds = 10;
    // What a run holds open at most beside the standard streams, with room to spare: the
    // message loop's pair, the update file while it is read, the trace, the wire log, the
    // signal guard's pipe, the controller's node, the device monitor, the sleep lock's bus
    // connection and its lock.
    constexpr int descriptorsNeeded = 16;

    /** The --json summary, alone on its line of standard output; versions below 0 are null. */
    void printSummary (const UpdateRecord& record)
    {
        auto orNull = [] (int v) { return v >= 0 ? juce::String (v) : juce::String ("null"); };
        auto json = [] (const juce::var& v) { return juce::JSON::toString (v, true); };
        char elapsed[32];
        std::snprintf (elapsed, sizeof (elapsed), "%.3f", DiagnosticClock::millisecondsSinceStart());
        const auto line = "{\"result\": " + json (record.result) + ", \"currentVersion\": " + orNull (record.versionBefore)
                          + ", \"updateVersion\": " + orNull (record.fileVersion) + ", \"elapsedMs\": " + juce::String (elapsed)
                          + ", \"reason\": " + json (record.reasonAsVar()) + ", \"device\": " + json (record.deviceAsVar())
                          + ", \"programVersion\": " + json (record.programVersion)
                          + ", \"versionAfter\": " + orNull (record.versionAfter)
                          + ", \"warnings\": " + json (juce::var (DiagnosticWarnings::all())) + "}";
        ConsoleText::print (stdout, "%s\n", line.toRawUTF8());
        std::fflush (stdout);
    }

    /** The JSON object of a run that ends before the toolkit starts, with what it was told. */
    void printEarlyEnd (const char* result, const char* reasonCode, const juce::String& text)
    {
        auto record = UpdateRecord::forThisProgram ("kvx-update");
        record.result = result;
        record.reasonCode = reasonCode;
        record.reasonText = text;
        printSummary (record);
    }

    juce::String jsonString (const juce::String& text)
    {
        return juce::JSON::toString (juce::var (text), true);
    }

    void errorLine (const juce::String& text)
    {
        ConsoleText::print (stderr, "kvx-update: %s\n", text.toRawUTF8());
        std::fflush (stderr);
    }

    void outputLine (const juce::String& text)
    {
        ConsoleText::print (stdout, "%s\n", text.toRawUTF8());
        std::fflush (stdout);
    }

    //==============================================================================
    // Runs as the message loop's guest: the loop blocks until an event comes (a report, a
    // status, the tick that shows progress and looks at Ctrl-C), so nothing spins.
    class CommandLineUpdate
    {
    public:
        explicit CommandLineUpdate (const KvxUpdateOptions& options)
            : m_options (options),
              // With --json standard output carries the JSON object alone; everything a person
              // reads goes to standard error.
              m_human (options.json ? stderr : stdout),
              m_terminal (isatty (fileno (m_human)) != 0)
        {
        }

        ~CommandLineUpdate()
        {
            m_ticker.setInterval (0);
            m_sleepLock.reset();
            m_sessionHold.reset();
            m_signalGuard.reset();
            // The worker first: its thread and its device link use the tap and the emulator.
            m_worker.reset();
            HidUtil::setWireTap (nullptr);
            if (m_options.emulate)
                ControllerEmulator::uninstall();
            if (m_options.verbose)
                TraceSink::setCallback (nullptr);
            DiagnosticWarnings::setListener (nullptr);
            TraceSink::closeFile();
        }

        int run()
        {
            juce::String error;
            UpdateTimeLimits::setScale (m_options.timeoutScale);

            // The emulator keeps nothing of the images it receives: nobody here reads them back,
            // and the update file is already held once.
            if (m_options.emulate && ! ControllerEmulator::install (m_options.emulatorOptions, error,
                                                                     ControllerEmulator::ReceivedImages::notKept))
                return usageError ("--emulate: " + error);

            // Every thread the run relies on is had before anything is asked of a controller.
            if (! m_ticker.start())
                return resourcesFailure ("cannot start: the system gave no thread for kvx-update's clock "
                                         "(a limit on threads or memory); nothing was sent to the controller");

            if (m_options.verbose)
                TraceSink::setCallback ([stderrIsTerminal = isatty (STDERR_FILENO) != 0] (const juce::String& text)
                {
                    // Clears a progress line drawn on the same terminal; the next tick redraws it.
                    ConsoleText::print (stderr, "%s%.3f %s%s", stderrIsTerminal ? "\r\033[K" : "",
                                  DiagnosticClock::millisecondsSinceStart(), text.trimEnd().toRawUTF8(), "\n");
                    std::fflush (stderr);
                });

            // Said at once, from whichever thread wrote; also with --quiet, as a file was lost.
            DiagnosticWarnings::setListener ([stderrIsTerminal = isatty (STDERR_FILENO) != 0] (const juce::String& text)
            {
                ConsoleText::print (stderr, "%skvx-update: warning: %s\n", stderrIsTerminal ? "\r\033[K" : "", text.toRawUTF8());
                std::fflush (stderr);
            });

            if (m_options.list)
                return listControllers();
            if (m_options.history)
                return showHistory();

            // --trace takes the place of the environment's trace file.
            if (m_options.trace.isNotEmpty())
                EnvironmentVariables::unset (TraceSink::environmentVariable);

            // The file, parsed by the worker as it is constructed; Ctrl-C meanwhile ends at once,
            // as nothing has been started yet.
            InterruptRequests::endProcessOnInterrupt (exitInterrupted);
            HidUtil::setDeviceChoice (m_options.device);
            const auto file = m_options.file.isEmpty()
                                  ? UpdManager::getUpdateFileDirectory().getChildFile (UpdateManager::updateFileName)
                                  : juce::File::getCurrentWorkingDirectory().getChildFile (m_options.file);
            if (m_options.file.isEmpty())
                m_worker = std::make_unique<UpdateManager> (&m_owner);
            else
                m_worker = std::make_unique<UpdateManager> (&m_owner, file);
            if (const auto model = m_options.emulate ? ControllerEmulator::getLastModel() : nullptr;
                model != nullptr && model->getStartError().isNotEmpty())
                return resourcesFailure ("cannot start the controller emulator: " + model->getStartError()
                                         + "; nothing was sent to it");

            // The diagnostic files only now, after the update file has been read, and never onto
            // the update file or onto each other.
            std::vector<DiagnosticFile::Avoid> avoid { { m_worker->getFileIdentity(), file.getFullPathName(), "the update file" } };
            if (m_options.trace.isNotEmpty())
            {
                if (! TraceSink::openFile (juce::File::getCurrentWorkingDirectory().getChildFile (m_options.trace), error, avoid))
                    return usageError (error);
                avoid.push_back (TraceSink::asAvoid());
            }
            if (m_options.wireLog.isNotEmpty())
            {
                if (! m_wireLog.open (juce::File::getCurrentWorkingDirectory().getChildFile (m_options.wireLog), error, avoid))
                    return usageError (error);
                HidUtil::setWireTap (&m_wireLog);
            }

            // The trace opens with what support asks first.
            m_record.takeFile (file, *m_worker);
            m_record.traceHeader();

            say ("Update file: " + file.getFullPathName());
            if (! m_worker->isDeviceValid())
            {
                const auto reason = UpdFileVerdict::of (*m_worker).getReason();
                errorLine ("update file not accepted: " + file.getFullPathName() + ": " + reason);
                return finish (exitFileRejected, "file-rejected", UpdFileVerdict::of (*m_worker).getCode(), reason);
            }
            m_record.fileVersion = m_worker->getSystemVersion();
            say ("Update version: " + VersionText::format (m_record.fileVersion));

            InterruptRequests::install();
            m_waitDeadline = juce::Time::getMillisecondCounterHiRes() + m_options.waitSeconds * 1000.0;
            m_phase = Phase::waiting;
            if (! checkForController())
                m_ticker.setInterval (20);
            // Until endWith(): also when it was called already, the loop ends on its quit message.
            juce::MessageManager::getInstance()->runDispatchLoop();
            return m_exitCode;
        }

    private:
        enum class Phase { waiting, updating, readingBack, done };

        int usageError (const juce::String& text)
        {
            errorLine (text);
            return finish (exitUsage, "usage-error", "usage", text);
        }

        /** A thread or descriptor the run needs could not be had: it ends before it begins. */
        int resourcesFailure (const juce::String& text)
        {
            errorLine (text);
            return finish (exitFailed, "failed", "resources", text);
        }

        /** A line for the person at the terminal: nothing with --quiet, on stderr with --json. */
        void say (const juce::String& text)
        {
            if (m_options.quiet)
                return;
            ConsoleText::print (m_human, "%s\n", text.toRawUTF8());
            std::fflush (m_human);
        }

        /** --list: the controllers attached, in the order of their locations, and whether this
            user may open each. */
        int listControllers()
        {
            struct Listed { HidPlatform::DeviceInfo info; HidPlatform::Access access; };
            std::vector<Listed> controllers;
            if (auto platform = HidPlatform::create())
                for (const auto& device : platform->getDevices())
                    if (device.vendorId == (long) kvx::usbVendorId && device.productId == (long) HidUtil::HidDeviceType[1])
                        controllers.push_back ({ device, platform->probeAccess (device.path) });

            if (m_options.json)
            {
                juce::StringArray items;
                for (const auto& c : controllers)
                    items.add ("{\"path\": " + jsonString (c.info.path) + ", \"location\": " + jsonString (c.info.location)
                               + ", \"version\": " + juce::String (HidUtil::versionFromReleaseNumber (c.info.versionNumber))
                               + ", \"access\": " + jsonString (HidPlatform::accessName (c.access)) + "}");
                ConsoleText::print (stdout, "{\"controllers\": [%s]}\n", items.joinIntoString (", ").toRawUTF8());
                std::fflush (stdout);
                return exitComplete;
            }

            // The list is what was asked for, so it is printed with --quiet too.
            if (controllers.empty())
                outputLine ("No KVX-520 (USB " + usbIdText() + ") attached.");
            for (size_t i = 0; i < controllers.size(); ++i)
            {
                const auto& c = controllers[i];
                outputLine (juce::String ((int) i + 1) + ". " + c.info.path + "  location " + c.info.location + "  version "
                            + VersionText::format (HidUtil::versionFromReleaseNumber (c.info.versionNumber))
                            + "  access " + HidPlatform::accessName (c.access)
                            + (controllers.size() == 1 ? "  (an update takes this one)" : ""));
            }
            if (controllers.size() > 1)
                outputLine ("An update takes one of them only when named: --device PATH or --device LOCATION.");
            return exitComplete;
        }

        /** --history: the last runs either updater recorded, oldest first. */
        int showHistory()
        {
            juce::String error;
            const auto file = UpdateHistory::defaultFile (error);
            juce::Array<juce::var> entries;
            int skipped = 0;
            if (file == juce::File() || ! UpdateHistory::readLast (file, m_options.historyRuns, entries, skipped, error))
            {
                errorLine ("cannot read the update history: " + error);
                return exitFailed;
            }
            if (! UpdateHistory::isEnabled())
                errorLine (juce::String ("note: the history is turned off here (") + UpdateHistory::environmentVariable + "=off)");
            if (skipped > 0)
                errorLine (juce::String (skipped) + " line" + (skipped > 1 ? "s" : "") + " of " + file.getFullPathName()
                           + " could not be read and " + (skipped > 1 ? "are" : "is") + " left out");

            if (m_options.json)
            {
                auto* object = new juce::DynamicObject();
                object->setProperty ("file", file.getFullPathName());
                object->setProperty ("history", entries);
                outputLine (juce::JSON::toString (juce::var (object), true));
                return exitComplete;
            }

            // What was asked for, so printed with --quiet too.
            if (entries.isEmpty())
                outputLine ("No update runs recorded in " + file.getFullPathName() + ".");
            else
                outputLine ("The last " + juce::String (entries.size()) + " update run" + (entries.size() > 1 ? "s" : "")
                            + " recorded in " + file.getFullPathName() + ", oldest first:");
            for (int i = 0; i < entries.size(); ++i)
                outputLine (juce::String (i + 1) + ". " + UpdateHistory::describe (entries[i], "   "));
            return exitComplete;
        }

        static juce::String usbIdText()
        {
            return juce::String::toHexString (kvx::usbVendorId).paddedLeft ('0', 4) + ":"
                   + juce::String::toHexString (kvx::usbProductId).paddedLeft ('0', 4);
        }

        /** Ends the message loop with this exit status. */
        void endWith (int exitCode)
        {
            m_ticker.setInterval (0);
            m_phase = Phase::done;
            m_exitCode = exitCode;
            juce::MessageManager::getInstance()->stopDispatchLoop();
        }

        void tick()
        {
            if (m_phase == Phase::waiting)
            {
                if (InterruptRequests::count() > 0)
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
            else if (m_phase == Phase::readingBack)
                readBackTick();
        }

        /** False while still waiting; true when the controller was found (and the update, if
            any, started), or the wait is over (and the loop asked to end). */
        bool checkForController()
        {
            // Another updater drives it: waiting would only delay the same answer.
            if (m_worker->isControllerInUseElsewhere())
            {
                const juce::String text ("the controller is in use by another updater");
                errorLine (text);
                endWith (finish (exitNotConnected, "in-use", "in-use", text));
                return true;
            }

            if (m_worker->getCurrentVersionFromDevice() != 0)
            {
                // One that is there but may not be opened will not become openable by waiting.
                const auto attached = attachedControllers();
                for (const auto& device : attached)
                    if (HidUtil::isChosen (device)
                        && HidUtil::getInstance()->probeAccess (device.path) == HidPlatform::Access::permissionDenied)
                    {
                        const auto text = NoAccessAdvice::describe (device.path, NoAccessAdvice::findInstalledRule());
                        errorLine (text);
                        endWith (finish (exitNotConnected, "no-access", "no-access", text));
                        return true;
                    }

                if (juce::Time::getMillisecondCounterHiRes() < m_waitDeadline)
                {
                    if (! m_announcedWait)
                    {
                        say ("Waiting up to " + juce::String (m_options.waitSeconds) + " s for the controller...");
                        m_announcedWait = true;
                    }
                    return false;
                }

                juce::String text;
                if (m_options.device.isNotEmpty() && ! attached.empty())
                    text = "controller not connected: no KVX-520 at " + m_options.device + " (--device); attached: "
                           + describeList (attached);
                else
                    text = "controller not connected: no KVX-520 (USB " + usbIdText() + ") found";
                if (m_options.device.isNotEmpty() && attached.empty())
                    text << " (looked for " << m_options.device << ")";
                if (m_options.waitSeconds > 0.0)
                    text << " within " << juce::String (m_options.waitSeconds) << " s";
                if (! m_options.emulate && attached.empty())
                    text << "; " << HidAdvice::whenNotFound();
                errorLine (text);
                endWith (finish (exitNotConnected, "not-connected", "not-connected", text));
                return true;
            }

            // Which of several is meant only the owner knows: the first by location may be the
            // one that was updated a minute ago.
            const auto attached = attachedControllers();
            if (m_options.device.isEmpty() && attached.size() > 1 && ! m_options.info)
            {
                const auto text = juce::String ((int) attached.size()) + " controllers are attached and kvx-update takes "
                                  "one only when it is named; nothing was written: " + describeList (attached)
                                  + ". Choose one with --device PATH or --device LOCATION (kvx-update --list shows them)";
                errorLine (text);
                endWith (finish (exitSeveral, "several-controllers", "several-controllers", text));
                return true;
            }

            m_record.takeHeldDevice (*m_worker);
            m_record.traceDevice();
            say ("Controller: " + juce::String (getModelNameString (m_worker->getDeviceId()))
                        + ", current version " + VersionText::format (m_record.versionBefore));

            if (m_options.info)
            {
                endWith (finish (exitComplete, "info"));
                return true;
            }

            // Nothing is rewritten by accident: the same version or a downgrade only when asked.
            if (m_record.versionBefore == m_record.fileVersion && ! m_options.allowReinstall)
            {
                say ("The controller is already at " + VersionText::format (m_record.versionBefore)
                     + ", the file's version; nothing was written (--allow-reinstall writes it again)");
                endWith (finish (exitComplete, "up-to-date"));
                return true;
            }
            if (m_record.versionBefore > m_record.fileVersion && ! m_options.allowOlder)
            {
                const auto text = "the controller is at " + VersionText::format (m_record.versionBefore)
                                  + ", newer than the file's " + VersionText::format (m_record.fileVersion)
                                  + "; nothing was written (--allow-older writes the older version)";
                errorLine (text);
                endWith (finish (exitOlderFile, "older-file", "older-file", text));
                return true;
            }

            startUpdate();
            return true;
        }

        std::vector<HidPlatform::DeviceInfo> attachedControllers() const
        {
            if (auto* link = HidUtil::getInstance())
                return link->getMatchingDevices();
            return {};
        }

        static juce::String describeList (const std::vector<HidPlatform::DeviceInfo>& devices)
        {
            juce::StringArray items;
            for (const auto& d : devices)
                items.add (d.path + " (location " + d.location + ", version "
                           + VersionText::format (HidUtil::versionFromReleaseNumber (d.versionNumber)) + ")");
            return items.joinIntoString (", ");
        }

        void startUpdate()
        {
            m_owner.showStatus (UpdaterOwner::UPDATER_STATUS_CONNECTED);
            m_interruptsBefore = m_interruptsSeen = InterruptRequests::count();
            m_updateStarted = juce::Time::getMillisecondCounterHiRes();
            m_phase = Phase::updating;
            if (m_terminal && ! m_options.quiet)
                TerminalWidth::watchResizes();
            // From here to the program's end, SIGTERM and SIGHUP (a closing terminal) let the
            // update finish; Ctrl-C keeps its own two steps.
            m_signalGuard = std::make_unique<ProcessSignals::UpdateGuard> (false, [this] (const char* signalName)
            {
                if (m_signalGuard != nullptr && m_signalGuard->getRequestCount() > 1)
                    return;   // said once
                const auto text = juce::String (signalName) + ": the update cannot be interrupted safely and will finish; "
                                  "kvx-update exits when it ends";
                endProgressLine();
                errorLine (text);
                TraceSink::write (text.toRawUTF8());
            });
            const auto trace = [] (const juce::String& text) { TraceSink::write (text.toRawUTF8()); };
            m_sleepLock = std::make_unique<SleepInhibitor> (trace);
            m_sessionHold = std::make_unique<SessionInhibitor> (trace);   // a logout would end us with it
            // A final status ends the run at once; the tick draws the progress line and looks at
            // Ctrl-C, and with nothing to draw (--quiet) it only looks at Ctrl-C, less often.
            m_owner.onStatusApplied = [this] (UpdaterOwner::UpdaterStatus_t status)
            {
                if (m_phase == Phase::updating && isFinal (status))
                    m_ticker.setInterval (1);
            };
            m_worker->startUpdate();
            m_ticker.setInterval (m_options.quiet ? quietTickMs : progressTickMs);
        }

        static constexpr int progressTickMs = 50;
        static constexpr int quietTickMs = 250;

        void updateTick()
        {
            showProgress (false);

            const int interrupts = InterruptRequests::count();
            if (interrupts != m_interruptsSeen)
            {
                m_interruptsSeen = interrupts;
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
            m_sleepLock.reset();
            m_sessionHold.reset();
            m_owner.applyPending();
            showProgress (true);
            endProgressLine();

            const double took = juce::Time::getMillisecondCounterHiRes() - m_updateStarted;
            if (! abandoned && m_owner.getStatus() == UpdaterOwner::UPDATER_STATUS_COMPLETE)
            {
                say ("Update complete in " + juce::String (took / 1000.0, 1) + " s");
                if (m_options.readBackSeconds > 0.0)
                    startReadBack();
                else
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
            endWith (finish (exitFailed, "failed", failure.reasonCode(), failure.describe()));
        }

        /** The controller restarts with its new firmware: it leaves and comes back, and only the
            version it then presents says that the update took. */
        void startReadBack()
        {
            // It comes back under a new node and, on Linux, a new sysfs path, so a choice by
            // either would never match it again. The controllers that stayed attached are not
            // taken meanwhile (only an arrival is), so the next one to arrive is this one.
            HidUtil::setDeviceChoice ({});
            m_arrivalsBefore = m_worker->getArrivalCount();
            m_interruptsSeen = InterruptRequests::count();
            m_signalsBefore = m_signalGuard != nullptr ? m_signalGuard->getRequestCount() : 0;
            m_readBackDeadline = juce::Time::getMillisecondCounterHiRes() + m_options.readBackSeconds * 1000.0;
            m_phase = Phase::readingBack;
            say ("Waiting up to " + juce::String (m_options.readBackSeconds) + " s for the controller to restart...");
            m_ticker.setInterval (50);
        }

        void readBackTick()
        {
            if (m_worker->getArrivalCount() != m_arrivalsBefore && m_worker->getCurrentVersionFromDevice() == 0)
            {
                m_record.versionAfter = m_worker->getCurrentVersion();
                if (m_record.versionAfter == m_record.fileVersion)
                {
                    say ("The controller came back at " + VersionText::format (m_record.versionAfter));
                    endWith (finish (exitComplete, "complete"));
                    return;
                }
                const auto text = "the controller came back at " + VersionText::format (m_record.versionAfter) + ", not "
                                  + VersionText::format (m_record.fileVersion);
                errorLine (text);
                endWith (finish (exitFailed, "failed", "version-after", text));
                return;
            }

            // The update is over: Ctrl-C, SIGTERM or SIGHUP only end the wait.
            const bool cut = InterruptRequests::count() != m_interruptsSeen
                             || (m_signalGuard != nullptr && m_signalGuard->getRequestCount() != m_signalsBefore);
            if (cut || juce::Time::getMillisecondCounterHiRes() >= m_readBackDeadline)
            {
                errorLine (juce::String ("the controller has not restarted") + (cut ? "" : " within " + juce::String (m_options.readBackSeconds) + " s")
                           + ": unplug it and plug it in again to finish the update");
                endWith (finish (exitComplete, "complete"));
            }
        }

        static bool isFinal (UpdaterOwner::UpdaterStatus_t status)
        {
            return status == UpdaterOwner::UPDATER_STATUS_COMPLETE || status == UpdaterOwner::UPDATER_STATUS_FAILED;
        }

        /** The percentage to show: the controller's, but 100 only once the update is complete;
            until then (and on a failure) the last value below 100, where the transfer stood. */
        int shownPercent()
        {
            const int raw = juce::jlimit (0, 100, (int) std::floor (m_owner.getProgress() * 100.0 + 1.0e-9));
            if (m_owner.getStatus() == UpdaterOwner::UPDATER_STATUS_COMPLETE)
                return raw;
            if (raw < 100)
                m_lastBelowFull = raw;
            return m_lastBelowFull;
        }

        void showProgress (bool force)
        {
            if (m_options.quiet)
                return;

            ProgressLine line;
            line.percent = shownPercent();
            const double now = juce::Time::getMillisecondCounterHiRes();
            line.elapsedSeconds = (now - m_updateStarted) / 1000.0;
            const auto status = m_owner.getStatus();
            const auto wait = m_worker->getAnswerWait();
            if (status == UpdaterOwner::UPDATER_STATUS_COMPLETE)
                line.state = ProgressLine::State::complete;
            else if (status == UpdaterOwner::UPDATER_STATUS_FAILED)
                line.state = ProgressLine::State::failed;
            else if (wait.limitMs > 0 && now - wait.sinceMs > showWaitAfterMs)
            {
                line.state = ProgressLine::State::waiting;
                line.waitedSeconds = (int) ((now - wait.sinceMs) / 1000.0);
                line.limitSeconds = (wait.limitMs + 999) / 1000;
            }

            if (m_terminal)
            {
                const int columns = TerminalWidth::columns (fileno (m_human));
                const auto text = line.render (columns);
                if (! force && ! TerminalWidth::takeResized() && text == m_shownLine && columns == m_shownColumns)
                    return;
                // From the line's start, then clear what an earlier, longer line left behind.
                ConsoleText::print (m_human, "\r%s\033[K", text.toRawUTF8());
                std::fflush (m_human);
                m_lineOpen = true;
                m_shownLine = text;
                m_shownColumns = columns;
                return;
            }

            if (line.state == ProgressLine::State::failed)
                return;   // the error line says it; a last progress line would only look final
            if (line.percent != m_shownPercent)
            {
                say ("progress " + juce::String (line.percent) + "% (" + juce::String (line.elapsedSeconds, 1) + " s)");
                m_shownPercent = line.percent;
            }
            if (line.state == ProgressLine::State::waiting)
            {
                if (wait.sinceMs != m_plainWaitSince)
                {
                    m_plainWaitSince = wait.sinceMs;
                    m_plainWaitNext = 0;
                }
                if (line.waitedSeconds >= m_plainWaitNext)
                {
                    say (line.statusTexts()[0]);
                    m_plainWaitNext = line.waitedSeconds + plainWaitRepeatSeconds;
                }
            }
        }

        void endProgressLine()
        {
            if (m_lineOpen)
            {
                ConsoleText::print (m_human, "\n");
                std::fflush (m_human);
                m_lineOpen = false;
            }
        }

        int finish (int exitCode, const char* result, const juce::String& reasonCode = {}, const juce::String& reasonText = {})
        {
            m_record.time = juce::Time::getCurrentTime();
            m_record.result = result;
            m_record.reasonCode = reasonCode;
            m_record.reasonText = reasonText;
            m_record.elapsedMs = DiagnosticClock::millisecondsSinceStart();
            // Every run that set out to update is recorded, whatever became of it.
            if (m_record.result != "info" && m_record.result != "usage-error")
                UpdateHistory::recordRunEnd (m_record, "kvx-update");
            if (m_options.json)
                printSummary (m_record);
            return exitCode;
        }

        KvxUpdateOptions m_options;
        StatusRelay m_owner;                       // outlives the worker
        WireLog m_wireLog;                         // outlives the worker
        std::unique_ptr<UpdateManager> m_worker;
        FILE* const m_human;                       // where the lines for people go
        std::unique_ptr<ProcessSignals::UpdateGuard> m_signalGuard;   // from the update's start on
        std::unique_ptr<SleepInhibitor> m_sleepLock;                  // while the update runs
        std::unique_ptr<SessionInhibitor> m_sessionHold;              // while the update runs
        const bool m_terminal;
        Phase m_phase = Phase::waiting;
        int m_exitCode = exitFailed;
        double m_waitDeadline = 0.0;
        bool m_announcedWait = false;
        int m_interruptsBefore = 0;
        int m_interruptsSeen = 0;
        double m_updateStarted = 0.0;
        int m_arrivalsBefore = 0;
        int m_signalsBefore = 0;
        double m_readBackDeadline = 0.0;
        UpdateRecord m_record = UpdateRecord::forThisProgram ("kvx-update");
        int m_shownPercent = -1;
        int m_lastBelowFull = 0;
        juce::String m_shownLine;
        int m_shownColumns = -1;
        double m_plainWaitSince = -1.0;
        int m_plainWaitNext = 0;
        bool m_lineOpen = false;
        LoopTicker m_ticker { [this] { tick(); } };   // last: it goes first, before what it calls
    };
}

int main (int argc, char** argv)
{
    ProcessSignals::makeStandardStreamsSafe();   // before anything opens a descriptor
    ConsoleText::routeStandardStreams();          // a Windows console gets every line as UTF-16
    DiagnosticClock::millisecondsSinceStart();   // the origin of every stamp

    auto args = ProgramArguments::get (argc, argv);

    KvxUpdateOptions options;
    juce::String error;
    if (! KvxUpdateOptions::parse (args, options, error))
    {
        errorLine (error);
        ConsoleText::print (stderr, "Try 'kvx-update --help'.\n");
        // A script that asked for JSON gets its one object in every outcome, this one too.
        if (args.contains ("--json"))
            printEarlyEnd ("usage-error", "usage", error);
        return exitUsage;
    }
    if (options.help)
    {
        ConsoleText::print (stdout, "%s", KvxUpdateOptions::usage().toRawUTF8());
        return exitComplete;
    }
    if (options.version)
    {
        outputLine (juce::String ("kvx-update ") + kvx::programVersion);
        if (kvx::usbIdentityIsSharedTest)
            outputLine (kvx::sharedTestIdentityNote);
        return exitComplete;
    }

    // Before the toolkit opens its own: an update that has begun must not meet the limit.
    if (const int spare = ResourceHeadroom::spareDescriptors (descriptorsNeeded); spare < descriptorsNeeded)
    {
        const auto text = "cannot start: an update needs " + juce::String (descriptorsNeeded) + " more file descriptors and the "
                          "limit (ulimit -n) leaves " + juce::String (spare) + "; nothing was sent to the controller";
        errorLine (text);
        if (options.json)
            printEarlyEnd ("failed", "resources", text);
        return exitFailed;
    }

    juce::ScopedJuceInitialiser_GUI toolkit;
    int result;
    {
        CommandLineUpdate update (options);
        result = update.run();
    }
    return result;
}
