/*
    The updater program: the application object, its single-instance hand-over and the command
    line that lets anyone try the whole flow on the built-in controller emulator.
*/
#include "ConsoleText.h"
#include "ApplicationRunner.h"
#include "MainComponent.h"
#include "ProgramVersion.h"
#include "MainInstanceLink.h"
#include "MainWindow.h"
#include "ProcessSignals.h"
#include "ProgramArguments.h"
#include "UpdaterLookAndFeel.h"
#include "WindowWatch.h"

#include "ControllerEmulator.h"
#include "DesktopScale.h"
#include "DiagnosticWarnings.h"
#include "DisplayLoss.h"
#include "ErrorLines.h"
#include "debug.h"
#include "TraceSink.h"
#include "UsbIds.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <cstdio>
#include <memory>
#include <mutex>
#include <string>
#include <vector>



/** The window program's error lines in the trace: written there as they come once the trace is
    open, and those said before it opened (the arguments' warnings) kept until then. */
namespace EarlyErrorLines
{
    namespace
    {
        std::mutex lock;
        std::vector<std::string> kept;
        bool open = false;
        constexpr size_t keepAtMost = 100;
    }

    void take (const std::string& line)
    {
        const std::lock_guard<std::mutex> l (lock);
        if (open)
            TraceSink::write (line.c_str());
        else if (kept.size() < keepAtMost)
            kept.push_back (line);
    }

    /** The trace is open now, if it ever will be: what was kept goes there first. */
    void passOn()
    {
        const std::lock_guard<std::mutex> l (lock);
        open = true;
        for (const auto& line : kept)
            TraceSink::write (line.c_str());
        kept.clear();
    }
}

namespace
{
    // Exit statuses, as --help lists them.
    constexpr int exitUsage = 64;        // bad command line or emulator options
    constexpr int exitNoDisplay = 69;    // no display to show the window on

    const char* const usageText =
        "Usage: kvx-updater [--emulate[=OPTIONS]]\n"
        "\n"
        "The KVX-520 firmware updater window. It updates the controller with the update file\n"
        "KVX-520_UP.upd that lies next to this program.\n"
        "\n"
        "  --emulate[=OPTIONS]  use the built-in controller emulator instead of a controller on\n"
        "                       USB; OPTIONS as for kvx-update, e.g. --emulate=absent,arrive=2000\n"
        "                       or --emulate=fault=data@3:silent,dump=dumps\n"
        "  -h, --help           show this text\n"
        "  --version            show the program version\n"
        "\n"
        "Any other argument is ignored (with a warning). A second start brings the running\n"
        "window to the front and ends.\n"
        "\n"
        "Environment: KVX_UPDATER_TRACE=FILE writes the update worker's trace to FILE (when it\n"
        "cannot be written, a warning says so and the updater goes on without it).\n"
        "Without a display, use the command-line updater kvx-update instead.\n"
        "\n"
        "When the connection to the display breaks during an update, the update goes on without\n"
        "the window and the program ends when it is over, with the update's result. So does a\n"
        "signal that would end it (SIGTERM, SIGINT, SIGQUIT, SIGUSR1...) during an update.\n"
        "\n"
        "Every update run is recorded in $XDG_STATE_HOME/kvx-updater/history.jsonl (default\n"
        "~/.local/state/kvx-updater/), the last 100 runs; KVX_UPDATER_HISTORY=off turns it off.\n"
        "\n"
        "Exit status: 0 normal end: the update complete, or none started (also when an instance\n"
        "already runs; its window comes to the front), 1 an update that did not complete\n"
        "(whatever ended the window), or the display was lost outside an update, 64 bad emulator\n"
        "options, 69 no display.\n";

    /** What the command line asked for. */
    struct Options
    {
        bool emulate = false;
        juce::String emulatorOptions;
    };

    /** Takes what it knows; returns the arguments it ignores. */
    juce::StringArray parseCommandLine (const juce::StringArray& args, Options& options)
    {
        juce::StringArray ignored;
        for (const auto& arg : args)
        {
            if (arg == "--emulate")
            {
                options.emulate = true;
            }
            else if (arg.startsWith ("--emulate="))
            {
                options.emulate = true;
                options.emulatorOptions = arg.fromFirstOccurrenceOf ("=", false, false);
            }
            else if (! arg.startsWith ("-psn_"))   // some launchers add a process serial number
            {
                ignored.add (arg);
            }
        }
        return ignored;
    }

    Options commandLineOptions;
    std::unique_ptr<MainInstanceLink> instanceLink;   // held from the first moment to the end
}

//==============================================================================
class Application : public juce::JUCEApplication
{
public:
    Application() : m_mainWindow (nullptr) {}
    ~Application() override = default;

    void initialise (const juce::String&) override
    {
        // Without a display the window cannot even be centred.
        if (juce::Desktop::getInstance().getDisplays().getPrimaryDisplay() == nullptr)
        {
            ConsoleText::print (stderr, "%s", "kvx-updater: no display to show the updater window on (is DISPLAY set?).\n"
                        "kvx-updater: without a display, update with the command-line updater kvx-update.\n");
            setApplicationReturnValue (exitNoDisplay);
            quit();
            return;
        }

        // KVX_UPDATER_TRACE is opened by the update worker once it has read the update file; a
        // trace that cannot be written is only warned about there.
        juce::String error;
        // Its emulator keeps nothing of the images it receives: nobody reads them back here.
        if (commandLineOptions.emulate
            && ! ControllerEmulator::install (commandLineOptions.emulatorOptions, error, ControllerEmulator::ReceivedImages::notKept))
        {
            ConsoleText::print (stderr, "kvx-updater: --emulate: %s\n", error.toRawUTF8());
            setApplicationReturnValue (exitUsage);
            quit();
            return;
        }

        applyDesktopScale();

        // Every text, the screen's own included, resolves its typeface through this look.
        m_lookAndFeel = std::make_unique<UpdaterLookAndFeel>();
        juce::LookAndFeel::setDefaultLookAndFeel (m_lookAndFeel.get());
        juce::Typeface::clearTypefaceCache();

        // A trace that stops (a full disk, a file-size limit) says so once; the update goes on.
        DiagnosticWarnings::setListener ([] (const juce::String& text)
        {
            ConsoleText::print (stderr, "kvx-updater: warning: %s\n", text.toRawUTF8());
        });

        if (instanceLink != nullptr)
            instanceLink->startListening ([this] { anotherInstanceStarted ({}); });

        m_mainWindow = new MainWindow();   // its update worker opens the trace
        EarlyErrorLines::passOn();
        m_windowWatch = std::make_unique<WindowWatch> (*m_mainWindow, [this] { windowDestroyedByOthers(); });
        m_displayLoss = std::make_unique<DisplayLoss> ([this] { return displayLost(); });
    }

    void shutdown() override
    {
        // 1 after an update that did not complete, whatever ended the program: the one thing
        // a script or a launcher has to learn is that the controller may hold broken firmware.
        // A status someone already set (a lost display) is never lowered.
        if (m_mainWindow != nullptr && m_mainWindow->getMainComponent() != nullptr)
            setApplicationReturnValue (juce::jmax (getApplicationReturnValue(),
                                                   m_mainWindow->getMainComponent()->getExitStatus()));

        m_finishWatch.reset();
        m_windowWatch.reset();
        instanceLink.reset();

        if (m_mainWindow != nullptr)
        {
            delete m_mainWindow;
            m_mainWindow = nullptr;
        }
        m_displayLoss.reset();   // after the window, which may still call a lost display

        juce::LookAndFeel::setDefaultLookAndFeel (nullptr);
        m_lookAndFeel.reset();

        if (commandLineOptions.emulate)
            ControllerEmulator::uninstall();
    }

    const juce::String getApplicationName() override { return "KVXUpdateProgram"; }
    const juce::String getApplicationVersion() override { return "0.0.0.1"; }
    // One instance per user all the same: MainInstanceLink decides it in main(). The toolkit's
    // own lock is a file in /var/tmp that any user can create and lock.
    bool moreThanOneInstanceAllowed() override { return true; }

    /** The system's request to quit (on Windows the end of the session, which waits for the
        answer; the application menu elsewhere). During an update it is refused, and the
        window quits when the update has ended; otherwise the toolkit's own answer: quit. */
    void systemRequestedQuit() override
    {
        auto* component = m_mainWindow != nullptr ? m_mainWindow->getMainComponent() : nullptr;
        if (component != nullptr && component->refuseQuitDuringUpdate ("the system"))
            return;
        quit();
    }

    void anotherInstanceStarted (const juce::String&) override
    {
        if (m_mainWindow != nullptr && m_mainWindow->isVisible())
            m_mainWindow->toFront (true);
    }

private:
    /** Another X client destroyed the window. Outside an update the program ends; an update
        that runs is finished first (stopping it halfway is worse), then the program ends, and
        a start meanwhile is told so. */
    void windowDestroyedByOthers()
    {
        auto* component = m_mainWindow != nullptr ? m_mainWindow->getMainComponent() : nullptr;
        if (component == nullptr || ! component->isUpdateState())
        {
            ConsoleText::print (stderr, "%s", "kvx-updater: the window was closed from outside; ending.\n");
            component != nullptr ? component->quitSequence() : systemRequestedQuit();
            return;
        }
        ConsoleText::print (stderr, "%s", "kvx-updater: the window was closed from outside during an update; the update "
                    "goes on, and the program ends when it is over.\n");
        if (instanceLink != nullptr)
            instanceLink->setFinishingUpdate (true);
        m_finishWatch = std::make_unique<FinishWatch> (*component);
    }

    /** The connection to the display broke. Outside an update the program ends, as it always
        did; an update that runs goes on without a window and the program ends when it is over,
        with its result. Runs inside the display library's error handler: nothing here may draw. */
    bool displayLost()
    {
        auto* component = m_mainWindow != nullptr ? m_mainWindow->getMainComponent() : nullptr;
        if (component == nullptr || ! component->isUpdateRunning())
        {
            ConsoleText::print (stderr, "%s", "kvx-updater: the connection to the display was lost; ending.\n");
            return false;
        }
        const char* text = "the connection to the display was lost during an update; the update goes on without "
                           "a window, and the program ends when it is over";
        ConsoleText::print (stderr, "kvx-updater: %s.\n", text);
        TraceSink::write (text);
        if (instanceLink != nullptr)
            instanceLink->setFinishingUpdate (true);
        if (m_finishWatch == nullptr)
            m_finishWatch = std::make_unique<FinishWatch> (*component);
        return true;
    }

    /** Ends the program once the update that was running is over, with its result: no screen
        is left to show it. */
    struct FinishWatch : private juce::Timer
    {
        explicit FinishWatch (MainComponent& c) : component (c) { startTimer (250); }
        ~FinishWatch() override { stopTimer(); }
        void timerCallback() override
        {
            if (component.isUpdateRunning())
                return;
            stopTimer();
            const bool complete = component.getStatus() == UpdaterOwner::UPDATER_STATUS_COMPLETE;
            const char* text = complete ? "the update is complete; ending" : "the update failed; ending";
            ConsoleText::print (stderr, "kvx-updater: %s.\n", text);
            TraceSink::write (text);
            if (auto* app = juce::JUCEApplicationBase::getInstance())
                app->setApplicationReturnValue (complete ? 0 : 1);
            component.quitSequence();
        }
        MainComponent& component;
    };

    /** Draws everything at the desktop's scale: the window keeps its 426 x 176 layout and the
        toolkit renders it at the physical size. Where the desktop gives no hint the toolkit's own
        guess stands (on X it reads Gdk/WindowScalingFactor and GNOME's scaling-factor). */
    static void applyDesktopScale()
    {
        const auto choice = DesktopScale::choose (DesktopScale::readHints());
        if (choice.warning.isNotEmpty())
            ConsoleText::print (stderr, "kvx-updater: %s\n", choice.warning.toRawUTF8());
        if (! choice.fromHints)
            return;

        // The display's scale is the toolkit's own times its global factor; the global factor
        // makes up the difference.
        auto& desktop = juce::Desktop::getInstance();
        const auto* display = desktop.getDisplays().getPrimaryDisplay();
        const double toolkitScale = display != nullptr ? display->scale / desktop.getGlobalScaleFactor() : 1.0;
        desktop.setGlobalScaleFactor ((float) (choice.scale / toolkitScale));
        LogPrintf ("Window scale %.2f (%s).\n", choice.scale, choice.source.toRawUTF8());
    }

    MainWindow* m_mainWindow;
    std::unique_ptr<UpdaterLookAndFeel> m_lookAndFeel;
    std::unique_ptr<WindowWatch> m_windowWatch;
    std::unique_ptr<FinishWatch> m_finishWatch;
    std::unique_ptr<DisplayLoss> m_displayLoss;
};

//==============================================================================
int main (int argc, char** argv)
{
    ProcessSignals::makeStandardStreamsSafe();   // before anything opens a descriptor
    ConsoleText::routeStandardStreams();          // a Windows console gets every line as UTF-16
    // Windows, and a start from a menu, give a window program's standard error to nobody: each
    // of its lines goes to the trace and into the run's record too.
    ConsoleText::setErrorLineSink ([] (const std::string& line)
    {
        EarlyErrorLines::take (line);
        ErrorLines::keep (line);
    });

    auto args = ProgramArguments::get (argc, argv);

    if (args.contains ("-h") || args.contains ("--help"))
    {
        ConsoleText::print (stdout, "%s", usageText);
        return 0;
    }
    if (args.contains ("--version"))
    {
        std::printf ("kvx-updater (KVXUpdateProgram) %s\n", kvx::programVersion);
        if (kvx::usbIdentityIsSharedTest)
            std::puts (kvx::sharedTestIdentityNote);
        return 0;
    }

    // The hand-over comes before anything else on the command line is looked at: a second
    // start, whatever it was given, brings the running window to the front.
    instanceLink = std::make_unique<MainInstanceLink> ("KVXUpdateProgram");
    juce::String linkProblem;
    switch (instanceLink->claimOrHandOver (args.joinIntoString (" "), linkProblem))
    {
        case MainInstanceLink::Start::first:
            // This start holds the lock, but its channel may be taken by someone else.
            if (linkProblem.isNotEmpty())
                ConsoleText::print (stderr, "kvx-updater: warning: %s.\n", linkProblem.toRawUTF8());
            break;
        case MainInstanceLink::Start::handedOver:
        {
            const auto running = instanceLink->getRunningInstance();
            if (running.finishingUpdate)
                ConsoleText::print (stderr, "kvx-updater: the updater (process %d) is still finishing an update; its window "
                                      "was closed, and it will end by itself when the update is over.\n", running.processId);
            else
                ConsoleText::print (stderr, "kvx-updater: the updater is already running (process %d); its window was "
                                      "brought to the front.\n", running.processId);
            return 0;
        }
        case MainInstanceLink::Start::noLink:
            ConsoleText::print (stderr, "kvx-updater: warning: no single-instance link (%s); this start opens its own window.\n",
                          linkProblem.toRawUTF8());
            instanceLink.reset();
            break;
    }

    const auto ignored = parseCommandLine (args, commandLineOptions);
    if (! ignored.isEmpty())
        ConsoleText::print (stderr, "kvx-updater: warning: ignoring the argument%s '%s'\n", ignored.size() > 1 ? "s" : "",
                      ignored.joinIntoString ("' '").toRawUTF8());

    juce::String error;
    EmulatorOptions emulatorOptions;
    if (commandLineOptions.emulate && ! EmulatorOptions::parse (commandLineOptions.emulatorOptions, emulatorOptions, error))
    {
        ConsoleText::print (stderr, "kvx-updater: --emulate: %s\n", error.toRawUTF8());
        return exitUsage;
    }

    juce::JUCEApplicationBase::createInstance = [] () -> juce::JUCEApplicationBase* { return new Application(); };
    return runApplication (argc, argv);
}
