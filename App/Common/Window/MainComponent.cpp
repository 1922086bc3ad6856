/*
    The window's content: construction and destruction, the status hand-over, the button and
    language actions, the screens and the instruction panels.
*/
#include "ConsoleText.h"
#include "MainComponent.h"
#include "UpdFileVerdict.h"
#include "VersionText.h"
#include "WordWrap.h"

#include "AlineButton.h"
#include "ImageLoader.h"
#include "LangLookAndFeel.h"
#include "LocaleIndex.h"
#include "ProgressLookAndFeel.h"
#include "TraceSink.h"
#include "TxtLoader.h"
#include "UpdateHistory.h"
#include "ErrorLines.h"

#include <algorithm>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <vector>

const juce::Colour MainComponent::BackgroundColour (234, 234, 234);

namespace
{
    // Text IDs of the language resources.
    enum TextId
    {
        txtTitle = 3, txtOk = 4, txtStart = 5, txtCancel = 6, txtClose = 7,
        txtLanguageHeading = 8, txtSelectLanguage = 9, txtFileError = 10,
        txtUpdatesVersion = 12, txtCurrentVersion = 13, txtUpdateVersion = 14,
        txtUpdating = 15, txtPleaseWait = 16, txtComplete = 17, txtErrorOccurred = 18,
        txtNotRecognised = 20, txtConnectStep = 21, txtRestartStep = 22, txtConnectLine = 23
    };

    const juce::Justification topLeft (juce::Justification::left | juce::Justification::top);
    constexpr float minimumScale = 0.7f;
    constexpr float lineStep = 16.0f;

    /** printf into a String of any length: measured first, then written, with the standard
        C library only. */
    juce::String formatted (const char* format, ...)
    {
        va_list args;
        va_start (args, format);
        va_list measure;
        va_copy (measure, args);
        const int count = std::vsnprintf (nullptr, 0, format, measure);
        va_end (measure);

        juce::String result;
        if (count >= 0)
        {
            std::vector<char> buffer ((size_t) count + 1);
            if (std::vsnprintf (buffer.data(), buffer.size(), format, args) == count)
                result = juce::String::fromUTF8 (buffer.data(), count);
        }
        va_end (args);
        return result;
    }

    /** True when every conversion of text is one of the allowed ones (e.g. "s", or "d" and
        "02d"), at most as many as allowed. The texts come from the language resources; one
        that asks for other arguments than the caller passes is shown as it stands instead of
        being handed to printf. */
    bool conversionsAre (const juce::String& text, const juce::StringArray& allowed)
    {
        const juce::String::CharPointerType start = text.getCharPointer();
        int used = 0;

        for (auto p = start; ! p.isEmpty(); ++p)
        {
            if (*p != '%')
                continue;

            ++p;
            if (*p == '%')
                continue;

            juce::String conversion;
            while (! p.isEmpty() && juce::String ("0123456789.-+ #").containsChar (*p))
                conversion << juce::String::charToString (*p++);
            if (p.isEmpty())
                return false;
            conversion << juce::String::charToString (*p);

            if (used >= allowed.size() || conversion != allowed[used])
                return false;
            ++used;
        }
        return true;
    }

    const juce::String& str (unsigned int id)
    {
        return *TxtLoader::getInstance()->getString (id);
    }
}

//==============================================================================
MainComponent::MainComponent()
    : MainComponent (getUpdateFileDirectory().getChildFile (updateFileName))
{
}

MainComponent::MainComponent (const juce::File& updateFile)
    : UpdateManager (this, updateFile),
      m_langLookAndFeel (nullptr),
      m_langBox (nullptr),
      m_progressLookAndFeel (nullptr),
      m_progressBar (nullptr),
      m_okButton (nullptr),
      m_cancelButton (nullptr),
      m_progress (0.0),
      m_pendingStatus (UPDATER_STATUS_NONE),
      m_status (UPDATER_STATUS_SELECT_LANGUAGE)
{
    // The screen's text for a missing or rejected file is fixed; the path and the reason go
    // to standard error for whoever has to find out why.
    if (! isDeviceValid())
    {
        const auto reason = UpdFileVerdict::of (*this).getReason();
        ConsoleText::print (stderr, "kvx-updater: update file not accepted: %s: %s\n",
                      updateFile.getFullPathName().toRawUTF8(), reason.toRawUTF8());
    }
    // The trace opens with what support asks first.
    m_record = UpdateRecord::forThisProgram ("kvx-updater");
    m_record.takeFile (updateFile, *this);
    m_record.traceHeader();
    construct();
}

void MainComponent::construct()
{
    onQuitRequested = []
    {
        if (auto* app = juce::JUCEApplicationBase::getInstance())
            app->systemRequestedQuit();
    };

    TxtLoader::createInstance();
    ImageLoader::createInstance();

    m_langLookAndFeel = new LangLookAndFeel();

    m_langBox = new juce::ComboBox ("langs");
    addAndMakeVisible (m_langBox);
    m_langBox->setLookAndFeel (m_langLookAndFeel);
    m_langBox->addListener (this);
    m_langBox->setWantsKeyboardFocus (false);
    // Keys come here while no button has the focus (Tab brings it to one).
    setWantsKeyboardFocus (true);

    auto* loader = TxtLoader::getInstance();
    for (unsigned int i = 0; i < TxtLoader::numLocales; ++i)
        if (loader->isLocale (i))
            m_langBox->addItem (*loader->getLang (i), (int) i + 1);
    m_langBox->setSelectedId ((int) loader->getLocale() + 1, juce::dontSendNotification);

    m_progressLookAndFeel = new ProgressLookAndFeel();
    m_progressBar = new GlidingProgressBar (m_progress);
    addAndMakeVisible (m_progressBar);
    m_progressBar->setLookAndFeel (m_progressLookAndFeel);
    m_progressBar->setColour (juce::ProgressBar::backgroundColourId, juce::Colour (8, 8, 8));

    m_okButton = new AlineButton ("OK");
    addAndMakeVisible (m_okButton);
    m_okButton->addListener (this);
    m_okButton->setStyle (juce::Font::bold);
    m_okButton->setColour (juce::TextButton::buttonColourId, BackgroundColour);
    m_okButton->setColour (juce::TextButton::buttonOnColourId, BackgroundColour);

    m_cancelButton = new AlineButton ("Cancel");
    addAndMakeVisible (m_cancelButton);
    m_cancelButton->addListener (this);
    m_cancelButton->setStyle (juce::Font::bold);
    m_cancelButton->setColour (juce::TextButton::buttonColourId, BackgroundColour);
    m_cancelButton->setColour (juce::TextButton::buttonOnColourId, BackgroundColour);

    setSize (420, 170);
}

MainComponent::~MainComponent()
{
    // The worker calls back into this object until its thread has ended, and the lock and the
    // progress value it uses are members that go before the worker base does.
    m_waitingSign.end();
    quitUpdate();
    // A run the window's end cut short is a failed one, and is recorded as such; one still
    // waiting for the controller's return is recorded without it.
    if (m_runStarted && ! m_runReported)
        reportRunEnd (false);
    m_readBack.end ({});
    m_sleepLock.reset();
    m_signalGuard.reset();
    cancelPendingUpdate();
    m_progressRelay.cancelPendingUpdate();

    m_langBox->setLookAndFeel (nullptr);
    m_progressBar->setLookAndFeel (nullptr);

    delete m_langBox;              m_langBox = nullptr;
    delete m_progressBar;          m_progressBar = nullptr;
    delete m_okButton;             m_okButton = nullptr;
    delete m_cancelButton;         m_cancelButton = nullptr;
    delete m_langLookAndFeel;      m_langLookAndFeel = nullptr;
    delete m_progressLookAndFeel;  m_progressLookAndFeel = nullptr;

    ImageLoader::releaseInstance();
    TxtLoader::releaseInstance();
}

int MainComponent::getPendingStatus() const
{
    const juce::ScopedLock sl (m_statusLock);
    return m_pendingStatus;
}

//==============================================================================
void MainComponent::paint (juce::Graphics& g)
{
    g.fillAll (BackgroundColour);

    if (const auto* screen = shownScreen(); screen != nullptr && screen->warningIcon)
    {
        // Above scale 1 the icon's double-size drawing goes into the same place: the toolkit
        // draws an image into logical bounds at the display's pixels, so its edges stay sharp
        // where the 56 x 55 picture would be blown up.
        auto* images = ImageLoader::getInstance();
        juce::Image* icon = g.getInternalContext().getPhysicalPixelScaleFactor() > 1.0f ? images->getSharpImage (0) : nullptr;
        if (icon == nullptr || ! icon->isValid())
            icon = images->getImage (0);
        if (icon != nullptr && icon->isValid())
            g.drawImage (*icon, 20, 15, 64, 64, 0, 0, icon->getWidth(), icon->getHeight(), false);
    }

    g.setColour (juce::Colours::black);
    m_textLayout.draw (g);
}

void MainComponent::resized()
{
    const int w = getWidth();
    const int h = getHeight();
    const int y = middleControlTop();

    updateCtrl();

    m_langBox->setBounds (20, y, w - 40, 20);
    m_progressBar->setBounds (20, y, w - 40, 20);

    if (m_okButton->isVisible())
    {
        m_okButton->setBounds (w - 120, h - 40, 100, 20);
        m_cancelButton->setBounds (w - 230, h - 40, 100, 20);
    }
    else
    {
        m_cancelButton->setBounds (w - 120, h - 40, 100, 20);
    }
}

//==============================================================================
void MainComponent::handleAsyncUpdate()
{
    if (m_status <= UPDATER_STATUS_SELECT_LANGUAGE)
        return;

    const juce::ScopedLock sl (m_statusLock);

    // A trigger raised after the previous handler already took its status finds nothing
    // pending; that run leaves every screen as it is.
    if (m_pendingStatus != UPDATER_STATUS_NONE)
        updateSequence ((UpdaterStatus_t) m_pendingStatus);

    m_pendingStatus = UPDATER_STATUS_NONE;
}

void MainComponent::updateSequence (UpdaterStatus_t status)
{
    if (m_status != UPDATER_STATUS_SELECT_LANGUAGE && ! isDeviceValid())
        return;

    if (! takesPlaceOf (status, m_status))
        return;

    const auto before = actionsShown();
    const int previous = m_status;
    m_status = status;
    if (status == UPDATER_STATUS_UPDATING && previous != UPDATER_STATUS_UPDATING)
        m_waitingSign.begin();
    if (status == UPDATER_STATUS_COMPLETE || status == UPDATER_STATUS_FAILED)
        releaseAfterUpdate();
    updateCtrl();
    if (m_status != previous)
        screenChanged (before);
}

std::vector<MainComponent::ShownAction> MainComponent::actionsShown() const
{
    std::vector<ShownAction> shown;
    for (auto* button : { m_okButton, m_cancelButton })
        if (button->isVisible())
            shown.push_back ({ button->getBounds(), button->getButtonText() });
    return shown;
}

void MainComponent::screenChanged (const std::vector<ShownAction>& before)
{
    // A new screen starts with no focused button, so that a Return meant for the last screen
    // cannot act on this one; and a button whose place showed another action a moment ago
    // ignores the clicks that were aimed at that action.
    for (auto* button : { m_okButton, m_cancelButton })
    {
        button->hideFocus();
        if (! button->isVisible())
            continue;

        juce::String captionBefore;
        for (const auto& action : before)
            if (action.bounds.intersects (button->getBounds()))
                captionBefore = action.caption;
        if (captionBefore != button->getButtonText())
            button->guardClicks();
    }
}

bool MainComponent::keyPressed (const juce::KeyPress& key)
{
    // Tab with no button focused brings the focus, shown, to the first (Shift: last) button.
    if (! key.isKeyCode (juce::KeyPress::tabKey))
        return false;

    std::vector<AlineButton*> visible;
    for (auto* button : { m_cancelButton, m_okButton })
        if (button->isVisible())
            visible.push_back (button);
    if (visible.empty())
        return true;

    for (auto* button : visible)
        if (button->hasKeyboardFocus (false))
            return false;   // the toolkit moves it on

    (key.getModifiers().isShiftDown() ? visible.back() : visible.front())->showFocus();
    return true;
}

void MainComponent::holdForUpdate()
{
    const auto trace = [] (const juce::String& text) { TraceSink::write (text.toRawUTF8()); };
    m_sleepLock = std::make_unique<SleepInhibitor> (trace);
    // The window's own handle, when it is on the desktop: the desktop names it beside the hold.
    auto* peer = getTopLevelComponent()->getPeer();
    m_sessionHold = std::make_unique<SessionInhibitor> (trace, peer != nullptr ? peer->getNativeHandle() : nullptr);
    m_signalGuard = std::make_unique<ProcessSignals::UpdateGuard> (true, [this] (const char* signalName)
    {
        if (m_signalGuard != nullptr && m_signalGuard->getRequestCount() > 1)
            return;   // said once
        const auto text = juce::String (signalName) + ": the update cannot be interrupted safely and will finish; "
                          "the updater quits when it ends";
        ConsoleText::print (stderr, "kvx-updater: %s\n", text.toRawUTF8());
        TraceSink::write (text.toRawUTF8());
    });
}

bool MainComponent::refuseQuitDuringUpdate (const juce::String& asker)
{
    if (! isUpdateRunning())
        return false;
    if (! m_quitAskedDuringUpdate)
    {
        const auto text = asker + " asked the updater to quit during an update: refused, the update finishes "
                          "first and the updater quits when it ends";
        std::fprintf (stderr, "kvx-updater: %s\n", text.toRawUTF8());
        TraceSink::write (text.toRawUTF8());
    }
    m_quitAskedDuringUpdate = true;
    return true;
}

void MainComponent::releaseAfterUpdate()
{
    m_waitingSign.end();
    if (m_runStarted && ! m_runReported)
        reportRunEnd (true);
    m_sleepLock.reset();
    m_sessionHold.reset();
    if (m_signalGuard == nullptr)
        return;
    m_signalGuard->release();
    const bool quitAsked = m_signalGuard->getRequestCount() > 0 || m_quitAskedDuringUpdate;
    m_signalGuard.reset();

    // Later, from the loop: this runs under the status lock while the worker thread ends.
    if (quitAsked)
        juce::MessageManager::callAsync ([safe = juce::Component::SafePointer<MainComponent> (this)]
        {
            if (safe != nullptr)
                safe->quitSequence();
        });
}

void MainComponent::buttonClicked (juce::Button* button)
{
    if (button == m_okButton)
    {
        if (m_status == UPDATER_STATUS_SELECT_LANGUAGE)
        {
            const bool connected = getCurrentVersionFromDevice() == 0;
            // Another updater drives the controller: the screen can only say "not connected",
            // so the reason goes where support looks.
            if (! connected && isControllerInUseElsewhere())
            {
                ConsoleText::print (stderr, "%s", "kvx-updater: the controller is in use by another updater\n");
                TraceSink::write ("the controller is in use by another updater");
            }
            updateSequence (connected ? UPDATER_STATUS_CONNECTED : UPDATER_STATUS_NOT_CONNECTED);
        }
        else if (m_status == UPDATER_STATUS_CONNECTED && isDeviceValid())
        {
            m_runStartMs = juce::Time::getMillisecondCounterHiRes();
            m_record.takeHeldDevice (*this);
            m_record.traceDevice();
            holdForUpdate();
            startUpdate();
        }
        else
            quitSequence();
    }
    else if (button == m_cancelButton)
    {
        quitSequence();
    }
}

void MainComponent::comboBoxChanged (juce::ComboBox* box)
{
    if (box != m_langBox)
        return;

    auto* loader = TxtLoader::getInstance();
    const int index = m_langBox->getSelectedId() - 1;

    if (index >= 0 && (unsigned int) index != loader->getLocale())
        loader->setLocale ((unsigned int) index);

    updateCtrl();
}

void MainComponent::reportRunEnd (bool mayReadBack)
{
    m_runReported = true;
    const bool complete = m_status == UPDATER_STATUS_COMPLETE;
    const auto failure = getFailure();
    m_record.time = juce::Time::getCurrentTime();
    m_record.elapsedMs = juce::Time::getMillisecondCounterHiRes() - m_runStartMs;
    m_record.result = complete ? "complete" : "failed";
    m_record.reasonCode = complete ? juce::String() : juce::String (failure.reasonCode());
    m_record.reasonText = complete ? juce::String() : failure.describe();
    // A run that ended without a failure of its own was cut short by the window's end.
    if (! complete && m_record.reasonCode.isEmpty())
    {
        m_record.reasonCode = "abandoned";
        m_record.reasonText = "the updater ended during the update";
    }

    // The screens say complete or failed; stderr and the record say what failed, where
    // support looks.
    if (complete)
        ConsoleText::print (stderr, "kvx-updater: update complete in %.1f s\n", m_record.elapsedMs / 1000.0);
    else
        ConsoleText::print (stderr, "kvx-updater: update failed: %s\n", m_record.reasonText.toRawUTF8());
    if (complete && mayReadBack)
    {
        m_readBack.begin();
    }
    else
    {
        m_record.messages = ErrorLines::kept();
        UpdateHistory::recordRunEnd (m_record, "kvx-updater");
    }
}

void MainComponent::ReadBack::begin()
{
    m_arrivalsBefore = m_owner.getArrivalCount();
    m_deadline = juce::Time::getMillisecondCounterHiRes() + seconds * 1000.0;
    m_watching = true;
    TraceSink::write ("waiting for the controller to restart with its new firmware");
    startTimer (checkMs);
}

void MainComponent::ReadBack::timerCallback()
{
    // Back: taken on its arrival, with the version it presents now.
    if (m_owner.getArrivalCount() != m_arrivalsBefore && m_owner.getCurrentVersion() >= 0)
    {
        auto& record = m_owner.m_record;
        record.versionAfter = m_owner.getCurrentVersion();
        if (record.versionAfter != record.fileVersion)
        {
            m_owner.m_readBackFailed = true;
            record.result = "failed";
            record.reasonCode = "version-after";
            record.reasonText = "the controller came back at " + VersionText::format (record.versionAfter) + ", not "
                                + VersionText::format (record.fileVersion);
            ConsoleText::print (stderr, "kvx-updater: update failed: %s\n", record.reasonText.toRawUTF8());
        }
        end ({});
        return;
    }
    if (juce::Time::getMillisecondCounterHiRes() >= m_deadline)
        end ("the controller has not restarted within " + juce::String (seconds)
             + " s: unplug it and plug it in again to finish the update");
}

void MainComponent::ReadBack::end (const juce::String& whyNotBack)
{
    stopTimer();
    if (! m_watching)
        return;
    m_watching = false;
    if (whyNotBack.isNotEmpty())
    {
        ConsoleText::print (stderr, "kvx-updater: %s\n", whyNotBack.toRawUTF8());
        TraceSink::write (whyNotBack.toRawUTF8());
    }
    m_owner.m_record.messages = ErrorLines::kept();
    UpdateHistory::recordRunEnd (m_owner.m_record, "kvx-updater");
}

void MainComponent::takeFrame()
{
    m_lastFrameMs.store (juce::jmax ((juce::uint32) 1, juce::Time::getMillisecondCounter()));
    // As a post would: only when the percentage shown changes, or at either end.
    const double progress = m_postedProgress.load();
    const bool end = progress <= 0.0 || progress >= 1.0;
    if (progress != m_progress && (end || juce::roundToInt (progress * 100.0) != juce::roundToInt (m_progress * 100.0)))
    {
        m_progress = progress;
        if (m_progressBar != nullptr)
            m_progressBar->refresh();
    }
    collectDueReports();
}

float MainComponent::getWaitingPhase() const
{
    return m_progressLookAndFeel->getWaitingPhase();
}

void MainComponent::WaitingSign::timerCallback()
{
    const auto wait = m_owner.getAnswerWait();
    const double silentFor = wait.limitMs > 0 ? juce::Time::getMillisecondCounterHiRes() - wait.sinceMs : 0.0;
    if (silentFor >= showAfterMs)
    {
        show ((float) (std::fmod (silentFor - showAfterMs, sweepMs) / sweepMs));
        startTimer (frameMs);
        return;
    }
    // The next answer ends the band; then asleep until the wait in progress (or the next one)
    // could first have lasted long enough.
    show (-1.0f);
    startTimer (juce::jmax (frameMs, (int) (showAfterMs - silentFor) + 1));
}

void MainComponent::WaitingSign::end()
{
    stopTimer();
    show (-1.0f);
}

void MainComponent::WaitingSign::show (float phase)
{
    auto* look = m_owner.m_progressLookAndFeel;
    if (look == nullptr || (phase < 0.0f && look->getWaitingPhase() < 0.0f))
        return;
    look->setWaitingPhase (phase);
    m_owner.m_progressBar->repaint();
}

int MainComponent::getExitStatus() const
{
    return m_runStarted && (m_status != UPDATER_STATUS_COMPLETE || m_readBackFailed) ? 1 : 0;
}

void MainComponent::quitSequence()
{
    quitUpdate();

    if (onQuitRequested)
        onQuitRequested();
}

//==============================================================================
juce::String MainComponent::withName (const juce::String& text, const juce::String& name)
{
    if (! conversionsAre (text, { "s" }))
        return text;
    return formatted (text.toRawUTF8(), name.toRawUTF8());
}

juce::String MainComponent::withVersion (const juce::String& text, int version)
{
    if (! conversionsAre (text, { "d", "02d" }))
        return text;
    return formatted (text.toRawUTF8(), VersionText::majorPart (version), VersionText::minorPart (version));
}

float MainComponent::bodyHeightFor (int locale)
{
    return (locale == Locale::simplifiedChinese || locale == Locale::traditionalChinese || locale == Locale::japanese) ? 10.0f : 13.0f;
}

int MainComponent::connectLinesFor (int locale)
{
    return (locale == Locale::french || locale == Locale::german || locale == Locale::italian || locale == Locale::russian) ? 2 : 1;
}

int MainComponent::linesFrom (float y) const
{
    return (int) (((float) getHeight() - y) / 13.0f);
}

int MainComponent::middleControlTop() const
{
    return (getHeight() - 20) / 2;
}

int MainComponent::linesAbove (float y, int controlTop) const
{
    // A text may run onto more lines only as far as the control under it; one line it always
    // has (the toolkit squeezes it there if need be, as it would anyway).
    return juce::jlimit (1, juce::jmax (1, linesFrom (y)), (int) (((float) controlTop - y) / 13.0f));
}

float MainComponent::addText (const juce::Font& font, const juce::String& text, float x, float y,
                              float width, float height, int maxLines)
{
    // A box of many lines takes a long text on as many lines as it needs, at the face's own
    // width; the toolkit squeezes it only where that cannot be done.
    const int boxLines = juce::jmin (maxLines, (int) (height / font.getHeight()));
    const int first = m_textLayout.getNumGlyphs();
    m_textLayout.addFittedText (font, WordWrap::intoBox (font, text, width, boxLines), x, y, width, height,
                                topLeft, maxLines, minimumScale);

    int trailingNewlines = 0;
    for (int i = text.length() - 1; i >= 0 && text[i] == '\n'; --i)
        ++trailingNewlines;

    // "Heading\n\n" is the heading's lines and one empty line under them.
    int lines = linesLaidOutFrom (first);
    if (trailingNewlines > 0)
        lines = juce::jmax (lines, 1) + trailingNewlines - 1;
    return y + font.getHeight() * (float) lines;
}

int MainComponent::linesLaidOutFrom (int first)
{
    std::vector<float> baselines;
    for (int i = first; i < m_textLayout.getNumGlyphs(); ++i)
    {
        auto& glyph = m_textLayout.getGlyph (i);
        if (! glyph.isWhitespace())
            baselines.push_back (glyph.getBaselineY());
    }
    std::sort (baselines.begin(), baselines.end());

    int lines = 0;
    for (size_t i = 0; i < baselines.size(); ++i)
        if (i == 0 || baselines[i] - baselines[i - 1] > 0.5f)
            ++lines;
    return lines;
}

void MainComponent::dispHowToUpdate (float x, float y, int locale, const juce::String& fontName,
                                     bool showNotRecognised)
{
    const juce::String& model = str ((unsigned int) getDeviceId());
    const float w = (float) getWidth() - (x + 15.0f);
    const float h = bodyHeightFor (locale);
    const int n = connectLinesFor (locale);

    if (showNotRecognised)
        addText (juce::Font (fontName, 13.0f, juce::Font::bold), withName (str (txtNotRecognised), model),
                 x, y, w, lineStep, 1);

    y += lineStep;
    const float step1End = addText (juce::Font (fontName, h, juce::Font::plain), withName (str (txtConnectStep), model),
                                    x, y, w, lineStep * (float) n, n);

    // A translation whose first line is wider than the block wraps to one more line than
    // planned (the toolkit wraps each broken line at the width); step 2 then goes below it
    // instead of over it.
    const float planned = y + h * (float) n + 3.0f;
    y = juce::jmax (planned, step1End + 3.0f);
    addText (juce::Font (fontName, h, juce::Font::plain), str (txtRestartStep), x, y, w, lineStep, 1);
}

void MainComponent::dispHowToStart (float x, float y, int locale, const juce::String& fontName)
{
    const float w = (float) getWidth() - (x + 20.0f);
    const float h = bodyHeightFor (locale);
    const int n = connectLinesFor (locale);

    addText (juce::Font (fontName, h, juce::Font::plain),
             withName (str (txtConnectLine), str ((unsigned int) getDeviceId())),
             x, y, w, lineStep * (float) n, n);
}

//==============================================================================
struct MainComponent::ScreenContext
{
    juce::String fontName;
    int locale;
    float W, H;
    juce::String model;
    juce::Font bold13, plain13;
};

// Every screen, one row. A hidden button keeps the caption and place the screen before gave it.
const MainComponent::Screen MainComponent::screens[] = {
    // status                        icon   texts                                 list   progress  OK button                           Cancel button
    { UPDATER_STATUS_SELECT_LANGUAGE, false, &MainComponent::languageTexts,     true,  false, { ScreenButton::right, txtOk },     { ScreenButton::left, txtCancel } },
    { fileErrorScreen,                true,  &MainComponent::fileErrorTexts,    false, false, { ScreenButton::hidden, 0 },        { ScreenButton::right, txtOk } },
    { UPDATER_STATUS_NOT_CONNECTED,   true,  &MainComponent::notConnectedTexts, false, false, { ScreenButton::hidden, 0 },        { ScreenButton::right, txtClose } },
    { UPDATER_STATUS_CONNECTED,       false, &MainComponent::connectedTexts,    false, false, { ScreenButton::right, txtStart },  { ScreenButton::left, txtClose } },
    { UPDATER_STATUS_UPDATING,        false, &MainComponent::updatingTexts,     false, true,  { ScreenButton::hidden, 0 },        { ScreenButton::hidden, 0 } },
    { UPDATER_STATUS_COMPLETE,        false, &MainComponent::completeTexts,     false, false, { ScreenButton::hidden, 0 },        { ScreenButton::right, txtOk } },
    { UPDATER_STATUS_FAILED,          true,  &MainComponent::failedTexts,       false, false, { ScreenButton::hidden, 0 },        { ScreenButton::right, txtOk } },
};

const MainComponent::Screen* MainComponent::shownScreen() const
{
    // A rejected update file leaves only the language screen to work.
    const int shown = (m_status != UPDATER_STATUS_SELECT_LANGUAGE && ! isDeviceValid()) ? fileErrorScreen : m_status;
    for (const auto& screen : screens)
        if (screen.status == shown)
            return &screen;
    return nullptr;
}

void MainComponent::showButton (AlineButton& button, const ScreenButton& shown)
{
    if (shown.place == ScreenButton::hidden)
    {
        button.setVisible (false);
        return;
    }
    button.setVisible (true);
    button.setButtonText (str ((unsigned int) shown.caption));
    button.setBounds (getWidth() - (shown.place == ScreenButton::right ? 120 : 230), getHeight() - 40, 100, 20);
}

void MainComponent::languageTexts (const ScreenContext& c)
{
    const float y1 = addText (c.bold13, str (txtLanguageHeading) + "\n\n", 20.0f, 20.0f, c.W - 40.0f, c.H - 20.0f, linesFrom (20.0f));
    addText (c.plain13, str (txtSelectLanguage), 40.0f, y1, c.W - 60.0f, c.H - y1, linesAbove (y1, middleControlTop()));
}

void MainComponent::fileErrorTexts (const ScreenContext& c)
{
    addText (c.plain13, str (txtFileError), 105.0f, 20.0f, c.W - 125.0f, c.H - 20.0f, linesFrom (20.0f));
}

void MainComponent::notConnectedTexts (const ScreenContext& c)
{
    dispHowToUpdate (105.0f, 20.0f, c.locale, c.fontName, true);
}

void MainComponent::connectedTexts (const ScreenContext& c)
{
    const float h = bodyHeightFor (c.locale);
    addText (c.bold13, withName (str (txtUpdatesVersion), c.model) + "\n\n",
             20.0f, 20.0f, c.W - 40.0f, c.H - 20.0f, linesFrom (20.0f));
    const float connectTop = 20.0f + (c.locale == Locale::russian ? 31.0f : 16.0f);
    const int connectFirst = m_textLayout.getNumGlyphs();
    dispHowToStart (40.0f, connectTop, c.locale, c.fontName);
    const float connectEnd = connectTop + h * (float) linesLaidOutFrom (connectFirst);

    const juce::String versions = withVersion (str (txtCurrentVersion), getCurrentVersion())
                                  + "\n" + withVersion (str (txtUpdateVersion), getSystemVersion());
    const float y2 = connectEnd + 5.0f;
    addText (juce::Font (c.fontName, h, juce::Font::plain), versions, 60.0f, y2, c.W - 60.0f, c.H - y2, linesFrom (y2));
}

void MainComponent::updatingTexts (const ScreenContext& c)
{
    const float y1 = addText (c.bold13, withName (str (txtUpdating), c.model) + "\n\n", 20.0f, 20.0f, c.W - 40.0f, c.H - 20.0f, linesFrom (20.0f));
    addText (c.plain13, str (txtPleaseWait), 40.0f, y1, c.W - 60.0f, c.H - y1, linesAbove (y1, middleControlTop()));
}

void MainComponent::completeTexts (const ScreenContext& c)
{
    addText (c.plain13, withName (str (txtComplete), c.model), 20.0f, 20.0f, c.W - 40.0f, c.H - 20.0f, linesFrom (20.0f));
}

void MainComponent::failedTexts (const ScreenContext& c)
{
    addText (c.plain13, str (txtErrorOccurred) + "\n", 105.0f, 20.0f, c.W - 125.0f, c.H - 20.0f, linesFrom (20.0f));
    dispHowToUpdate (105.0f, 20.0f, c.locale, c.fontName, false);
}

void MainComponent::updateCtrl()
{
    auto* loader = TxtLoader::getInstance();
    const juce::String fontName = *loader->getFont();
    juce::Font::setFallbackFontName (fontName);

    if (auto* parent = getParentComponent())
        parent->setName (str (txtTitle));

    m_textLayout.clear();

    const int locale = (int) loader->getLocale();
    const ScreenContext context { fontName, locale, (float) getWidth(), (float) getHeight(),
                                  str ((unsigned int) getDeviceId()),
                                  juce::Font (fontName, 13.0f, juce::Font::bold),
                                  juce::Font (fontName, 13.0f, juce::Font::plain) };

    const Screen* screen = shownScreen();
    if (screen != nullptr)
        (this->*(screen->layOutTexts)) (context);

    if (screen != nullptr && screen->languageList)
    {
        m_langBox->setVisible (true);
        m_langBox->setSelectedId (locale + 1, juce::dontSendNotification);
        m_langBox->resized();
    }
    else
    {
        m_langBox->setVisible (false);
    }

    m_progressBar->setVisible (screen != nullptr && screen->progressBar);

    m_okButton->setFont (fontName);
    m_cancelButton->setFont (fontName);

    if (screen != nullptr)
    {
        showButton (*m_okButton, screen->ok);
        showButton (*m_cancelButton, screen->cancel);
    }

    repaint();
}
