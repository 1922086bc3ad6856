/*
    The updater program: the application object, its single-instance hand-over and the command
    line that lets anyone try the whole flow on the built-in controller emulator.
*/
#include "MainComponent.h"
#include "MainInstanceLink.h"
#include "MainWindow.h"
#include "UpdaterLookAndFeel.h"

#include "ControllerEmulator.h"
#include "TraceSink.h"
#include "UsbIds.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <cstdio>
#include <memory>

#ifndef KVX_VERSION
 #define KVX_VERSION "unknown"
#endif

namespace
{
    // Exit statuses, as --help lists them.
    constexpr int exitUsage = 64;        // bad command line or emulator options
    constexpr int exitNoDisplay = 69;    // no display to show the window on
    constexpr int exitTraceFile = 73;    // KVX_UPDATER_TRACE names a file that cannot be written

    const char* const usageText =
        "Usage: kvx-updater [--emulate[=OPTIONS]]\n"
        "\n"
        "The KVX-520 firmware updater window. It updates the controller with the update file\n"
        "KVX-520_UP.upd that lies next to this program.\n"
        "\n"
        "  --emulate[=OPTIONS]  use the built-in controller emulator instead of a controller on\n"
        "                       USB; OPTIONS as for kvx-update, e.g. --emulate=absent,arrive=2000\n"
        "                       or --emulate=fault=data@3:silent,dump=/tmp/out\n"
        "  -h, --help           show this text\n"
        "  --version            show the program version\n"
        "\n"
        "Environment: KVX_UPDATER_TRACE=FILE writes the update worker's trace to FILE.\n"
        "Without a display, use the command-line updater kvx-update instead.\n"
        "\n"
        "Exit status: 0 normal end (also when an instance already runs; its window comes to the\n"
        "front), 64 bad command line or emulator options, 69 no display, 73 trace file cannot be\n"
        "written.\n";

    /** What the command line asked for. */
    struct Options
    {
        // A bare --emulate leaves emulatorOptions empty, so this flag, not the text, tells whether
        // the emulator was asked for.
        bool emulate = false;
        juce::String emulatorOptions;
    };

    /** false with a message for anything it does not know. */
    bool parseCommandLine (const juce::StringArray& args, Options& options, juce::String& error)
    {
        // Stops at the first unknown argument, but options may already hold what earlier arguments
        // set, so the caller must not go on after false.
        for (const auto& arg : args)
        {
            if (arg == "--emulate")
            {
                // Leaves emulatorOptions alone: after "--emulate=absent --emulate" the options are
                // still "absent".
                options.emulate = true;
            }
            else if (arg.startsWith ("--emulate="))
            {
                options.emulate = true;
                // Cuts at the first '=' and keeps later ones, because the options contain their
                // own: "--emulate=fault=data@3:silent" gives "fault=data@3:silent". If the
                // argument is repeated, the last one replaces the earlier text.
                options.emulatorOptions = arg.fromFirstOccurrenceOf ("=", false, false);
            }
            else if (arg.startsWith ("-psn_"))
            {
                // Some launchers add a process serial number; nothing to do with us.
            }
            else
            {
                error = "unknown argument '" + arg + "'";
                return false;
            }
        }
        return true;
    }

    // Filled by main before the toolkit creates the Application, since createInstance takes no
    // arguments; initialise and shutdown read it from here.
    Options commandLineOptions;
}

//==============================================================================
class Application : public juce::JUCEApplication
{
public:
    // The null pointer means that no window exists yet; anotherInstanceStarted and shutdown both
    // test for it.
    Application() : m_mainWindow (nullptr) {}
    ~Application() override = default;

    // Works through the steps that can fail first, each with its own exit status, and builds the
    // look, the link and the window only when all of them have passed.
    void initialise (const juce::String&) override
    {
        // Without a display the window cannot even be centred.
        if (juce::Desktop::getInstance().getDisplays().getPrimaryDisplay() == nullptr)
        {
            std::fputs ("kvx-updater: no display to show the updater window on (is DISPLAY set?).\n"
                        "kvx-updater: without a display, update with the command-line updater kvx-update.\n",
                        stderr);
            setApplicationReturnValue (exitNoDisplay);
            // quit() only asks the message loop to stop and comes back, so the return is what
            // keeps the remaining steps from running.
            quit();
            return;
        }

        juce::String error;
        if (! TraceSink::openFromEnvironment (error))
        {
            std::fprintf (stderr, "kvx-updater: %s\n", error.toRawUTF8());
            setApplicationReturnValue (exitTraceFile);
            quit();
            return;
        }

        // main has already parsed the same text and refused bad options, so this step puts the
        // emulator in place, before the window that needs it is built. A failure here still ends
        // with the usage status.
        if (commandLineOptions.emulate && ! ControllerEmulator::install (commandLineOptions.emulatorOptions, error))
        {
            std::fprintf (stderr, "kvx-updater: --emulate: %s\n", error.toRawUTF8());
            setApplicationReturnValue (exitUsage);
            quit();
            return;
        }

        // Every text, the screen's own included, resolves its typeface through this look.
        m_lookAndFeel = std::make_unique<UpdaterLookAndFeel>();
        // The toolkit does not take ownership of the default look. The object has to stay alive
        // until shutdown has put the default back.
        juce::LookAndFeel::setDefaultLookAndFeel (m_lookAndFeel.get());
        // Typefaces cached before this point were not looked up through the new look; emptying the
        // cache makes them resolve again.
        juce::Typeface::clearTypefaceCache();

        // The name must equal the one main passes to sendToRunningInstance, because both sides
        // derive the channel address from it.
        m_instanceLink = std::make_unique<MainInstanceLink> (getApplicationName());
        m_instanceLink->startListening ([this] (const juce::String& commandLine) { anotherInstanceStarted (commandLine); });

        // Comes last, so the window finds the default look and, with --emulate, the emulator
        // already in place.
        m_mainWindow = new MainWindow();
    }

    void shutdown() override
    {
        // Goes first: its destructor stops the listening thread, so no further hand-over is posted
        // while the window is being taken down.
        m_instanceLink.reset();

        if (m_mainWindow != nullptr)
        {
            // The application owns the window through a plain pointer. It must be deleted while
            // the look it draws with still exists.
            delete m_mainWindow;
            m_mainWindow = nullptr;
        }

        // Gives the toolkit its own default back before our look is destroyed, so that the default
        // does not refer to a dead object.
        juce::LookAndFeel::setDefaultLookAndFeel (nullptr);
        m_lookAndFeel.reset();

        // Undone after the window is gone, the reverse of the order in initialise.
        if (commandLineOptions.emulate)
            ControllerEmulator::uninstall();
    }

    // Also the name of the hand-over channel. main repeats it as a literal because no Application
    // object exists at that point; change both together.
    const juce::String getApplicationName() override { return "KVXUpdateProgram"; }
    const juce::String getApplicationVersion() override { return "0.0.0.1"; }
    // Keeps the toolkit's own single-instance lock in force, in addition to the hand-over in main.
    bool moreThanOneInstanceAllowed() override { return false; }

    // Called through MainInstanceLink on the message thread, so it may touch the window directly.
    // The other instance's arguments are ignored: its --emulate does not change how this one runs.
    void anotherInstanceStarted (const juce::String&) override
    {
        if (m_mainWindow != nullptr && m_mainWindow->isVisible())
            m_mainWindow->toFront (true);
    }

private:
    MainWindow* m_mainWindow;
    std::unique_ptr<UpdaterLookAndFeel> m_lookAndFeel;
    std::unique_ptr<MainInstanceLink> m_instanceLink;
};

//==============================================================================
int main (int argc, char** argv)
{
    // Starts at 1 to leave out the program name.
    juce::StringArray args;
    for (int i = 1; i < argc; ++i)
        args.add (juce::String::fromUTF8 (argv[i]));

    // Help and version are looked for before the other arguments are checked, so they work beside
    // an unknown argument, without a display and while another instance runs. Help wins if both
    // are given.
    if (args.contains ("-h") || args.contains ("--help"))
    {
        std::fputs (usageText, stdout);
        return 0;
    }
    if (args.contains ("--version"))
    {
        std::puts ("kvx-updater (KVXUpdateProgram) " KVX_VERSION);
        if (kvx::usbIdentityIsSharedTest)
            std::puts (kvx::sharedTestIdentityNote);
        return 0;
    }

    juce::String error;
    if (! parseCommandLine (args, commandLineOptions, error))
    {
        std::fprintf (stderr, "kvx-updater: %s\n\n%s", error.toRawUTF8(), usageText);
        return exitUsage;
    }

    // Parsed here for the check alone: bad options end with status 64 before a running instance is
    // contacted or the toolkit starts. initialise later passes the original text, not this result,
    // to ControllerEmulator::install.
    EmulatorOptions emulatorOptions;
    if (commandLineOptions.emulate && ! EmulatorOptions::parse (commandLineOptions.emulatorOptions, emulatorOptions, error))
    {
        std::fprintf (stderr, "kvx-updater: --emulate: %s\n", error.toRawUTF8());
        return exitUsage;
    }

    // The toolkit's own hand-over to a running instance does nothing here; ours brings its
    // window to the front.
    if (MainInstanceLink::sendToRunningInstance ("KVXUpdateProgram", args.joinIntoString (" ")))
    {
        // A second start ends here, before the toolkit and its display check, and counts as a
        // normal end.
        std::fputs ("kvx-updater: the updater is already running; its window was brought to the front.\n", stderr);
        return 0;
    }

    // Does by hand what the toolkit's start macro would do, since main has to deal with the
    // command line first. The toolkit deletes the Application it gets from this function, and main
    // returns the value set by setApplicationReturnValue.
    juce::JUCEApplicationBase::createInstance = [] () -> juce::JUCEApplicationBase* { return new Application(); };
    return juce::JUCEApplicationBase::main (argc, (const char**) argv);
}
