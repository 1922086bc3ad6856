/*
    The window's content: one screen at a time (language choice, not connected, connected,
    updating, complete, failed, or the update-file error), chosen by one status value. It is also
    the update worker, and the owner the worker reports to: statuses from the worker thread and
    the device events reach the screen through a lock and the asynchronous updater.
*/
#pragma once

#include "GlidingProgressBar.h"
#include "ProcessSignals.h"
#include "SessionInhibitor.h"
#include "SleepInhibitor.h"
#include "UpdateManager.h"
#include "UpdateRecord.h"
#include "UpdaterOwner.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <atomic>
#include <functional>
#include <vector>

class AlineButton;
class LangLookAndFeel;
class ProgressLookAndFeel;

class MainComponent : public juce::Component,
                      public juce::AsyncUpdater,
                      public juce::ComboBox::Listener,
                      public juce::Button::Listener,
                      public UpdaterOwner,
                      public UpdateManager
{
public:
    using UpdaterStatus_t = UpdaterOwner::UpdaterStatus_t;

    /** Parses the update file next to the executable, starts following the controller, creates
        the text and image loaders and the controls, and asks for 420 x 170. */
    MainComponent();
    /** The same with the update file at any path. */
    explicit MainComponent (const juce::File& updateFile);
    /** Stops the worker if it still runs, then deletes the controls, their looks and the loaders. */
    ~MainComponent() override;

    //==============================================================================
    void paint (juce::Graphics& g) override;
    /** Rebuilds the screen, then places the controls by the actual width and height. */
    void resized() override;

    /** Turns m_status, the language and the versions into the title, texts and controls. */
    void updateCtrl();
    /** Applies a new status unless the current one is final (complete, failed, or anything
        after the language screen with a rejected update file). A device status (connected, not
        connected) is not applied over the updating screen either. */
    void updateSequence (UpdaterStatus_t status);

    /** Applies the pending status; nothing while the language screen is up, and nothing when
        no status is pending. */
    void handleAsyncUpdate() override;
    void comboBoxChanged (juce::ComboBox* box) override;
    void buttonClicked (juce::Button* button) override;
    /** Tab with no button focused focuses the first button (Shift-Tab the last), ring shown. */
    bool keyPressed (const juce::KeyPress& key) override;

    /** Stops the worker (waiting for its thread to end), then asks the application to quit. */
    void quitSequence();
    /** While an update runs, a request to quit from outside (the system ending the session,
        the application menu) is refused: said once on stderr and in the trace, and the window
        quits by itself when the update has ended. False, and nothing done, outside an update.
        asker names who asked ("the system"). Message thread. */
    bool refuseQuitDuringUpdate (const juce::String& asker);

    /** The program's exit status as the window leaves it: 0 unless an update was started and
        did not complete, then 1. */
    int getExitStatus() const;

    /** The not-recognised line (when showNotRecognised) and the numbered connect and restart
        lines at (x, y), for a locale index, in a font. */
    void dispHowToUpdate (float x, float y, int locale, const juce::String& fontName, bool showNotRecognised);
    /** The connect line at (x, y), for a locale index, in a font. */
    void dispHowToStart (float x, float y, int locale, const juce::String& fontName);

    //==============================================================================
    // The worker's owner interface; any thread except isUpdateState (message thread).
    void setUpdateStatus (UpdaterStatus_t status) override
    {
        const juce::ScopedLock sl (m_statusLock);
        // The latest post wins within the status rules: here against the status still pending,
        // and against the shown one when it is applied.
        if (isSetAsideWhenPosted (status, m_pendingStatus, m_runStarted.load()))
            return;
        m_pendingStatus = status;
        triggerAsyncUpdate();
    }
    void setUpdateStatus (bool ok) override { setUpdateStatus (ok ? UPDATER_STATUS_COMPLETE : UPDATER_STATUS_FAILED); }
    void setProgress (double progress) override
    {
        // The progress bar reads m_progress on the message thread whenever it likes, so the
        // worker's value is handed over and copied there (the latest one wins). The worker sets
        // it once per exchange; the message thread hears of it only when the percentage the bar
        // shows changes, and at both ends. While the toolkit's frames come, the next frame takes
        // it up (takeFrame) and nothing is posted but the ends.
        m_postedProgress.store (progress);
        const int percent = juce::roundToInt (progress * 100.0);
        const bool end = progress <= 0.0 || progress >= 1.0;
        if ((percent != m_postedPercent.exchange (percent) && ! framesCome()) || end)
        {
            ++m_progressPosts;
            m_progressRelay.triggerAsyncUpdate();
        }
    }
    bool isUpdateState() override { return m_status == UPDATER_STATUS_UPDATING; }
    void runStarting() override { m_runStarted = true; }
    /** From Start until the final status is shown (message thread). */
    bool isUpdateRunning() const noexcept
    {
        return m_runStarted.load() && ! isFinalStatus (m_status);
    }

    //==============================================================================
    /** What the screen consists of; for the tests and the screenshot tool (message thread). */
    int getStatus() const noexcept { return m_status; }
    int getPendingStatus() const;
    double getProgress() const noexcept { return m_progress; }
    /** Where the progress bar's waiting band is, negative while it shows none. */
    float getWaitingPhase() const;
    /** How often setProgress has asked the message thread to show a new value. */
    int getProgressPosts() const noexcept { return m_progressPosts.load(); }

    /** What the window does on each of the toolkit's frames (its repaint clock wakes the message
        thread at the display's rate, whatever is drawn): takes up the worker's latest progress
        and a due batch of the controller's reports within that wake-up, so that neither costs
        one of its own. Message thread; public for the tests. */
    void takeFrame();
    /** Frames that stop for this long (no display's frames, a window without a peer) leave
        the progress to posts again. */
    static constexpr juce::uint32 frameSilenceMs = 100;
    const juce::GlyphArrangement& getTextLayout() const noexcept { return m_textLayout; }
    juce::ComboBox* getLangBox() const noexcept { return m_langBox; }
    GlidingProgressBar* getProgressBar() const noexcept { return m_progressBar; }
    AlineButton* getOkButton() const noexcept { return m_okButton; }
    AlineButton* getCancelButton() const noexcept { return m_cancelButton; }

    /** What quitSequence does after stopping the worker; by default the application's quit
        request. The tests replace it. */
    std::function<void()> onQuitRequested;

    /** The panel's colour, also both colours of each button. */
    static const juce::Colour BackgroundColour;

    /** A text of the language resources with its "%s" filled with the model name. A text whose
        placeholders ask for anything else is shown as it stands rather than handed to printf. */
    static juce::String withName (const juce::String& text, const juce::String& name);
    /** A version text with its "%d.%02d" filled from a decimal version (215 shows 2.15); a text
        with other placeholders is shown as it stands. */
    static juce::String withVersion (const juce::String& text, int version);

    /** Body text height for a locale index: 10 for the Chinese and Japanese scripts, else 13. */
    static float bodyHeightFor (int locale);
    /** Lines of the connect texts for a locale index: 2 where the translation breaks the line. */
    static int connectLinesFor (int locale);

private:
    void construct();

    //==============================================================================
    // The screens: one row each, in screens[] (MainComponent.cpp).
    struct ScreenContext;   // what every screen's texts are laid out with

    /** A button as a screen shows it: hidden (its caption and place stay as the screen before
        left them), or shown with a caption (a text ID) at the right-hand or left-hand place. */
    struct ScreenButton
    {
        enum Place { hidden, right, left } place;
        int caption;
    };

    /** One screen: the status it shows (fileErrorScreen for the update file's error, which
        replaces every screen after the first), whether the warning icon is drawn, what lays out
        its texts, which of the middle controls it shows, and its two buttons. */
    struct Screen
    {
        int status;
        bool warningIcon;
        void (MainComponent::*layOutTexts) (const ScreenContext&);
        bool languageList;
        bool progressBar;
        ScreenButton ok;
        ScreenButton cancel;
    };
    static constexpr int fileErrorScreen = -2;
    static const Screen screens[];

    /** The row of the screen that m_status shows; null for a status without one. */
    const Screen* shownScreen() const;
    void showButton (AlineButton& button, const ScreenButton& shown);

    void languageTexts (const ScreenContext& c);
    void fileErrorTexts (const ScreenContext& c);
    void notConnectedTexts (const ScreenContext& c);
    void connectedTexts (const ScreenContext& c);
    void updatingTexts (const ScreenContext& c);
    void completeTexts (const ScreenContext& c);
    void failedTexts (const ScreenContext& c);

    /** A visible button's place and caption, as a screen showed it. */
    struct ShownAction
    {
        juce::Rectangle<int> bounds;
        juce::String caption;
    };
    std::vector<ShownAction> actionsShown() const;
    /** After the status changed: no focus, and a click guard on each button whose place shows
        another action than before. */
    void screenChanged (const std::vector<ShownAction>& before);
    /** From Start to the final status, SIGTERM, SIGHUP and SIGINT do not end the window (it
        says once that the update will finish, and quits when it has), the computer does not
        sleep or shut down, and the desktop session does not end where the desktop allows it to
        be held. */
    void holdForUpdate();
    void releaseAfterUpdate();
    /** Once per run, when it has ended (or is cut short by the window's end): the result on
        standard error, the trace's last line and the history's line. After a complete run that
        may read back, the history's line waits for the controller's return (ReadBack). */
    void reportRunEnd (bool mayReadBack);

    /** Lines(y) = (H - y) / 13, truncated. */
    int linesFrom (float y) const;
    /** The top of the control across the middle of the screen: the language list, the progress bar. */
    int middleControlTop() const;
    /** The lines of 13 pixels a text starting at y has before a control at controlTop, at least
        one and at most Lines(y). */
    int linesAbove (float y, int controlTop) const;
    /** Lays the text out at (x, y) and returns where the next line starts: the font's height
        times the lines the toolkit made of it, plus one line per trailing newline after the
        first. Where the newline glyphs themselves land is left to the font back end. */
    float addText (const juce::Font& font, const juce::String& text, float x, float y,
                   float width, float height, int maxLines);
    /** The number of distinct lines among the visible glyphs from index first on. */
    int linesLaidOutFrom (int first);

    juce::GlyphArrangement m_textLayout;
    LangLookAndFeel* m_langLookAndFeel;
    juce::ComboBox* m_langBox;
    ProgressLookAndFeel* m_progressLookAndFeel;
    GlidingProgressBar* m_progressBar;
    AlineButton* m_okButton;
    AlineButton* m_cancelButton;
    juce::CriticalSection m_statusLock;
    double m_progress;                      // message thread only; the progress bar shows it
    int m_pendingStatus;
    int m_status;
    std::atomic<bool> m_runStarted { false };   // set on the message thread when the worker starts
    std::unique_ptr<ProcessSignals::UpdateGuard> m_signalGuard;   // while an update runs
    std::unique_ptr<SleepInhibitor> m_sleepLock;                  // while an update runs
    std::unique_ptr<SessionInhibitor> m_sessionHold;              // while an update runs
    bool m_quitAskedDuringUpdate = false;                         // refused; quit when it ends
    /** During an update: once no answer has come for showAfterMs, the progress bar's look moves
        its light band through the bar (one sweep in sweepMs) until the next answer. Between
        times its timer sleeps until the wait in progress could first be that long; it ticks
        only while the band moves, and not at all outside an update. */
    struct WaitingSign : private juce::Timer
    {
        static constexpr double showAfterMs = 2000.0;
        static constexpr double sweepMs = 2000.0;
        static constexpr int frameMs = 40;

        explicit WaitingSign (MainComponent& owner) : m_owner (owner) {}
        ~WaitingSign() override { stopTimer(); }
        void begin() { timerCallback(); }
        void end();
        void timerCallback() override;
        void show (float phase);
        MainComponent& m_owner;
    };
    WaitingSign m_waitingSign { *this };
    /** After a complete update, on the complete screen: the controller restarts with its new
        firmware, and the version it comes back with goes into the history (another than the
        file's makes the run a failed one there and in the exit status). Not back within
        seconds, or the window ends first: the line goes without it. */
    struct ReadBack : private juce::Timer
    {
        static constexpr int seconds = 20;
        static constexpr int checkMs = 100;

        explicit ReadBack (MainComponent& owner) : m_owner (owner) {}
        ~ReadBack() override { stopTimer(); }
        void begin();
        /** Records the run's history line, once; whyNotBack for a wait that ended without the
            controller ("" when it is back or the window ends). */
        void end (const juce::String& whyNotBack);
        bool isWatching() const { return m_watching; }
        void timerCallback() override;
        MainComponent& m_owner;
        int m_arrivalsBefore = 0;
        double m_deadline = 0.0;
        bool m_watching = false;
    };
    ReadBack m_readBack { *this };
    bool m_readBackFailed = false;          // the controller came back at another version
    UpdateRecord m_record;                  // message thread only
    double m_runStartMs = 0.0;              // when Start was clicked
    bool m_runReported = false;

    /** Copies the worker's latest progress into m_progress on the message thread. */
    struct ProgressRelay : public juce::AsyncUpdater
    {
        explicit ProgressRelay (MainComponent& owner) : m_owner (owner) {}
        void handleAsyncUpdate() override
        {
            m_owner.m_progress = m_owner.m_postedProgress.load();
            if (m_owner.m_progressBar != nullptr)
                m_owner.m_progressBar->refresh();
        }
        MainComponent& m_owner;
    };
    bool framesCome() const noexcept
    {
        const auto last = m_lastFrameMs.load();
        return last != 0 && juce::Time::getMillisecondCounter() - last < frameSilenceMs;
    }
    std::atomic<juce::uint32> m_lastFrameMs { 0 };   // the toolkit's frame seen last, 0 before the first
    std::atomic<double> m_postedProgress { 0.0 };
    std::atomic<int> m_postedPercent { -1 };   // the percentage posted last
    std::atomic<int> m_progressPosts { 0 };
    ProgressRelay m_progressRelay { *this };
    juce::VBlankAttachment m_frames { this, [this] { takeFrame(); } };   // last: it goes first

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (MainComponent)
};
