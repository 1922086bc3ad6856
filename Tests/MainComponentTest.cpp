// The main component as a person meets it, on the emulated controller and without a display:
// every screen's controls, captions and text positions at the size the window gives it, the
// status hand-over (coalesced posts, final statuses, nothing pending), the file-error screen, the
// icon, the versions, and whole updates that end on the complete and the failed screen.
#include <gtest/gtest.h>

#include <thread>

#include "GuiTestSupport.h"

#include "AlineButton.h"
#include "ControllerEmulator.h"
#include "TxtLoader.h"
#include "debug.h"
#include "ScopedTimeLimitScale.h"
#include "StatusRelay.h"
#include "TestNames.h"

using namespace gui_test;
using Status = MainComponent::UpdaterStatus_t;

namespace
{
    /** A button of a screen: whether it shows, its place and its caption's text ID (a hidden
        button keeps both). */
    struct ButtonLook
    {
        bool visible;
        juce::Rectangle<int> bounds;
        int caption;
    };

    ButtonLook shown (juce::Rectangle<int> bounds, int caption) { return { true, bounds, caption }; }
    ButtonLook hidden (juce::Rectangle<int> bounds, int caption) { return { false, bounds, caption }; }

    /** What stands under a screen's text, in the one place both may take. */
    enum class Under { nothing, languageBox, progressBar };

    struct ControlsCase
    {
        const char* screen;
        int status;
        UpdateFile file;
        ButtonLook ok, cancel;
        Under under;
    };

    const juce::Rectangle<int> right (306, 136, 100, 20), left (196, 136, 100, 20);

    // The hidden buttons of the updating screen keep the place and caption the connected screen
    // gave them.
    const ControlsCase controlsCases[] = {
        { "language",      0, UpdateFile::accepted, shown (right, 4),  shown (left, 6),   Under::languageBox },
        { "not connected", 1, UpdateFile::accepted, hidden (right, 5), shown (right, 7),  Under::nothing },
        { "connected",     2, UpdateFile::accepted, shown (right, 5),  shown (left, 7),   Under::nothing },
        { "updating",      3, UpdateFile::accepted, hidden (right, 5), hidden (left, 7),  Under::progressBar },
        { "complete",      4, UpdateFile::accepted, hidden (right, 5), shown (right, 4),  Under::nothing },
        { "failed",        5, UpdateFile::accepted, hidden (right, 5), shown (right, 4),  Under::nothing },
        { "file error",    1, UpdateFile::rejected, hidden (right, 4), shown (right, 4),  Under::nothing },
    };

    /** Walks a fresh component on a present controller through the screens to status: OK (to
        connected, with the controller's version read), then the posts the worker would make. */
    void reach (MainComponent& component, int status)
    {
        if (status == 0)
            return;
        component.buttonClicked (component.getOkButton());
        if (status != component.getStatus())
        {
            if (status >= 4)
                component.updateSequence (Status::UPDATER_STATUS_UPDATING);
            component.updateSequence ((Status) status);
        }
    }
}

//==============================================================================
TEST (MainComponentStart, FreshComponentShowsTheLanguageScreen)
{
    Harness h ("");
    auto& c = *h.component;
    EXPECT_EQ (c.getStatus(), 0);
    EXPECT_EQ (c.getPendingStatus(), -1);
    EXPECT_EQ (c.getProgress(), 0.0);
    EXPECT_TRUE (c.getLangBox()->isVisible());
    EXPECT_EQ (c.getLangBox()->getNumItems(), 12);
    EXPECT_EQ (c.getLangBox()->getSelectedId(), (int) TxtLoader::getInstance()->getLocale() + 1);
    EXPECT_EQ (c.getLangBox()->getItemText (10), juce::String::fromUTF8 ("한국어"));
    EXPECT_FALSE (c.getProgressBar()->isVisible());
    EXPECT_TRUE (c.getOkButton()->isVisible());
    EXPECT_TRUE (c.getCancelButton()->isVisible());
    EXPECT_EQ (c.getOkButton()->getButtonText(), Harness::text (4));
    EXPECT_EQ (c.getCancelButton()->getButtonText(), Harness::text (6));
    EXPECT_EQ (h.parent.getName(), Harness::text (3));
}

TEST (MainComponentStart, AskedSizeIsLaidOutByActualSize)
{
    Harness h ("");
    auto& c = *h.component;
    c.setBounds (0, 0, 420, 170);
    EXPECT_EQ (c.getLangBox()->getBounds(), juce::Rectangle<int> (20, 75, 380, 20));
    EXPECT_EQ (c.getOkButton()->getBounds(), juce::Rectangle<int> (300, 130, 100, 20));
    EXPECT_EQ (c.getCancelButton()->getBounds(), juce::Rectangle<int> (190, 130, 100, 20));
}

TEST (MainComponentScreens, ControlsOfEveryScreenAt426x176)
{
    for (const auto& k : controlsCases)
    {
        SCOPED_TRACE (k.screen);
        Harness h ("", k.file);
        auto& c = *h.component;
        h.selectLanguage (3);   // Spanish: every caption differs from its English
        reach (c, k.status);

        EXPECT_EQ (c.getStatus(), k.status);
        EXPECT_EQ (c.getOkButton()->isVisible(), k.ok.visible);
        EXPECT_EQ (c.getCancelButton()->isVisible(), k.cancel.visible);
        EXPECT_EQ (c.getLangBox()->isVisible(), k.under == Under::languageBox);
        EXPECT_EQ (c.getProgressBar()->isVisible(), k.under == Under::progressBar);
        EXPECT_EQ (c.getOkButton()->getBounds(), k.ok.bounds);
        EXPECT_EQ (c.getCancelButton()->getBounds(), k.cancel.bounds);
        EXPECT_EQ (c.getOkButton()->getButtonText(), Harness::text (k.ok.caption));
        EXPECT_EQ (c.getCancelButton()->getButtonText(), Harness::text (k.cancel.caption));
        EXPECT_EQ (c.getLangBox()->getBounds(), juce::Rectangle<int> (20, 78, 386, 20));
        EXPECT_EQ (c.getProgressBar()->getBounds(), juce::Rectangle<int> (20, 78, 386, 20));
        EXPECT_EQ (c.getOkButton()->getFontName(), *TxtLoader::getInstance()->getFont());
        EXPECT_EQ (h.parent.getName(), juce::String::fromUTF8 ("Programa actualizador"));
    }
}

//==============================================================================
// Text positions by language: body height h, connect-line count n, and the top of step 2.
namespace
{
    struct LanguageCase
    {
        int locale;
        float h = 13;             // the body text's height
        int n = 1;                // the lines the connect text takes, and those planned for step 1
        float step2 = 52;         // the top of step 2
        float connectTop = 36;    // the top of the connect text

        LanguageCase body (float height) const { auto c = *this; c.h = height; return c; }
        LanguageCase connectLines (int lines) const { auto c = *this; c.n = lines; return c; }
        LanguageCase stepTwoAt (float top) const { auto c = *this; c.step2 = top; return c; }
        LanguageCase connectAt (float top) const { auto c = *this; c.connectTop = top; return c; }
    };

    /** A language laid out as most are: 13 px text, the connect text on one line at 36 and step 2 at 52. */
    LanguageCase inLocale (int locale) { return LanguageCase { locale }; }

    void PrintTo (const LanguageCase& c, std::ostream* os)
    {
        *os << "locale " << c.locale << ": body " << c.h << " px, " << c.n << " connect line(s), step 2 at " << c.step2;
    }

    const LanguageCase languageCases[] = {
        inLocale (0),
        inLocale (1).connectLines (2).stepTwoAt (65),
        inLocale (2).connectLines (2).stepTwoAt (65),
        inLocale (3),
        inLocale (4).connectLines (2).stepTwoAt (65),
        inLocale (5),
        inLocale (6).connectLines (2).stepTwoAt (65).connectAt (51),
        inLocale (7),
        inLocale (8).body (10).stepTwoAt (49),
        inLocale (9).body (10).stepTwoAt (49),
        inLocale (10),
        inLocale (11).body (10).stepTwoAt (49),
    };

    class ScreenText : public ::testing::TestWithParam<LanguageCase>
    {
    protected:
        void SetUp() override
        {
            harness = std::make_unique<Harness> ("");
            harness->selectLanguage (GetParam().locale);
        }
        void TearDown() override { harness.reset(); }

        std::vector<Line> lines() const { return linesOf (harness->component->getTextLayout()); }
        /** A fresh window in this case's language, taken to status; the status it shows. */
        int showScreen (int status)
        {
            harness.reset();
            harness = std::make_unique<Harness> ("");
            harness->selectLanguage (GetParam().locale);
            reach (*harness->component, status);
            return harness->component->getStatus();
        }
        static juce::String named (int id) { return Harness::text (id).replace ("%s", "KVX-520"); }
        /** The first line of a text: up to its first line break. */
        static juce::String firstLine (const juce::String& text) { return text.upToFirstOccurrenceOf ("\n", false, false); }

        std::unique_ptr<Harness> harness;
    };

    /** The font a line is drawn in. */
    enum class Weight { plain, bold };

    ::testing::AssertionResult at (const Line* line, float x, float top, float height, Weight weight);

    /** Step 2 is the block's last line: planned h x n + 3 below step 1, or 3 below step 1's
        last line when the translation wrapped to more lines than planned. */
    void expectStep2 (const std::vector<Line>& l, const LanguageCase& k)
    {
        const Line& step2 = l.back();
        EXPECT_EQ (step2.text.trim(), Harness::text (22));
        const size_t step1Lines = l.size() - 2;
        const float planned = 36.0f + k.h * (float) k.n + 3.0f;
        if (step1Lines <= (size_t) k.n)
            EXPECT_TRUE (at (&step2, 105, k.step2, k.h, Weight::plain)) << "planned " << planned;
        else
            EXPECT_TRUE (at (&step2, 105, l[l.size() - 2].top + k.h + 3.0f, k.h, Weight::plain));
        EXPECT_GE (step2.top, planned - 0.01f);
        for (size_t i = 2; i + 1 < l.size(); ++i)      // the lines of step 1 after its first
            EXPECT_NEAR (l[i].top, l[i - 1].top + k.h, 0.01f) << l[i].text;
    }

    ::testing::AssertionResult at (const Line* line, float x, float top, float height, Weight weight)
    {
        const bool bold = weight == Weight::bold;
        if (line == nullptr)
            return ::testing::AssertionFailure() << "line not found";
        if (std::abs (line->x - x) > 1.5f || std::abs (line->top - top) > 0.01f
            || std::abs (line->fontHeight - height) > 0.01f || line->bold != bold)
            return ::testing::AssertionFailure() << "'" << line->text << "' at x " << line->x << " top " << line->top
                                                 << " height " << line->fontHeight << (line->bold ? " bold" : " plain")
                                                 << "; expected x " << x << " top " << top << " height " << height
                                                 << (bold ? " bold" : " plain");
        return ::testing::AssertionSuccess();
    }
}

TEST_P (ScreenText, LanguageScreenHeadingThenPromptOneEmptyLineLower)
{
    const auto l = lines();
    ASSERT_GE (l.size(), 2u);
    EXPECT_TRUE (at (&l[0], 20, 20, 13, Weight::bold));
    EXPECT_EQ (l[0].text.trim(), Harness::text (8));
    EXPECT_TRUE (at (&l[1], 40, 46, 13, Weight::plain));
    EXPECT_TRUE (Harness::text (9).startsWith (l[1].text.trim())) << l[1].text;
}

TEST_P (ScreenText, NotConnectedScreenNumberedLines)
{
    reach (*harness->component, Status::UPDATER_STATUS_NOT_CONNECTED);
    const auto& k = GetParam();
    const auto l = linesAt (lines(), 105);
    ASSERT_GE (l.size(), 3u);
    EXPECT_TRUE (at (&l[0], 105, 20, 13, Weight::bold));
    EXPECT_EQ (l[0].text.trim(), named (20));
    EXPECT_TRUE (at (&l[1], 105, 36, k.h, Weight::plain));
    EXPECT_TRUE (l[1].text.startsWith ("1.")) << l[1].text;
    expectStep2 (l, k);
}

TEST_P (ScreenText, FailedScreenErrorThenNumberedLines)
{
    reach (*harness->component, Status::UPDATER_STATUS_FAILED);
    const auto& k = GetParam();
    const auto l = linesAt (lines(), 105);
    ASSERT_GE (l.size(), 3u);
    EXPECT_TRUE (at (&l[0], 105, 20, 13, Weight::plain));
    EXPECT_EQ (l[0].text.trim(), Harness::text (18));
    EXPECT_TRUE (at (&l[1], 105, 36, k.h, Weight::plain));
    EXPECT_TRUE (l[1].text.startsWith ("1.")) << l[1].text;
    expectStep2 (l, k);
}

TEST_P (ScreenText, ConnectedScreenHeadingConnectLineAndVersions)
{
    reach (*harness->component, Status::UPDATER_STATUS_CONNECTED);
    const auto& k = GetParam();
    const auto all = lines();
    ASSERT_GE (all.size(), 4u);
    EXPECT_TRUE (at (&all[0], 20, 20, 13, Weight::bold));
    EXPECT_TRUE (named (12).startsWith (all[0].text.trim())) << all[0].text;

    const auto connect = linesAt (all, 40);
    ASSERT_GE (connect.size(), 1u);
    EXPECT_TRUE (at (&connect[0], 40, k.connectTop, k.h, Weight::plain));
    EXPECT_TRUE (named (23).startsWith (connect[0].text.trim())) << connect[0].text;
    EXPECT_EQ (connect.size(), (size_t) k.n);

    // The versions start 5 pixels below the connect block's last line, one line each.
    const auto versions = linesAt (all, 60);
    ASSERT_EQ (versions.size(), 2u);
    EXPECT_TRUE (at (&versions[0], 60, connect.back().top + k.h + 5.0f, k.h, Weight::plain));
    EXPECT_TRUE (at (&versions[1], 60, versions[0].top + k.h, k.h, Weight::plain));
    EXPECT_TRUE (versions[0].text.contains ("1.00")) << versions[0].text;     // emulator release 0x0100
    EXPECT_TRUE (versions[1].text.contains ("1.23")) << versions[1].text;     // the file's system version
}

TEST_P (ScreenText, UpdatingAndCompleteScreens)
{
    reach (*harness->component, Status::UPDATER_STATUS_UPDATING);
    auto l = lines();
    ASSERT_GE (l.size(), 2u);
    EXPECT_TRUE (at (&l[0], 20, 20, 13, Weight::bold));
    EXPECT_TRUE (named (15).startsWith (l[0].text.trim())) << l[0].text;
    const auto wait = linesAt (l, 40);
    ASSERT_GE (wait.size(), 1u);
    EXPECT_TRUE (at (&wait[0], 40, l.size() - wait.size() == 1 ? 46.0f : 59.0f, 13, Weight::plain));

    harness->component->updateSequence (Status::UPDATER_STATUS_COMPLETE);
    l = lines();
    ASSERT_GE (l.size(), 1u);
    EXPECT_TRUE (at (&l[0], 20, 20, 13, Weight::plain));
    EXPECT_TRUE (named (17).startsWith (l[0].text.trim())) << l[0].text;
}

// The toolkit squeezes a text without a line break into one line when it is up to 1/0.7 times
// the width of its box: its letters then stand narrower than the face draws them. No screen shows
// a text squeezed, in any language, but for the lines below, whose boxes have one line and which
// the window's layout squeezes in the Arial / Helvetica widths it was planned for (Liberation Sans
// has those widths). Each may not be squeezed further than measured (a wider face squeezes them
// more, and others too). A box of many lines takes a long text on more lines instead (the updating
// screen's wait text in French, Spanish, Italian and Portuguese, the completion text in German and
// Russian would otherwise be squeezed to between 0.99 and 0.78).
namespace
{
    struct PlannedSqueeze { int locale; int textId; float measured; };
    const PlannedSqueeze plannedSqueezes[] = {
        { 0, 21, 0.915f },     // "1. Connect your KVX-520 and your computer using a USB cable.", 334 px into 306
        { 6, 16, 0.981f },     // updating screen, 373 px into 366: under a heading of two lines only
                               // one line is left above the progress bar
    };
}

TEST_P (ScreenText, NoScreenSqueezesATextBeyondItsLayoutsPlan)
{
    const int locale = GetParam().locale;
    for (const int status : { 0, 1, 2, 3, 4, 5 })
    {
        ASSERT_EQ (showScreen (status), status);
        const juce::String fontName = *TxtLoader::getInstance()->getFont();

        for (const auto& line : lines())
        {
            const auto text = line.text.trim();
            const juce::Font font (fontName, line.fontHeight, line.bold ? juce::Font::bold : juce::Font::plain);
            const float natural = font.getStringWidthFloat (text);
            const float scale = (line.right - line.x) / natural;

            float allowed = 0.995f;
            for (const auto& k : plannedSqueezes)
                if (k.locale == locale && named (k.textId).trim() == text)
                    allowed = k.measured - 0.005f;
            EXPECT_GE (scale, allowed) << "screen " << status << ": \"" << text << "\" squeezed to " << scale
                                       << " (" << natural << " px into " << (line.right - line.x) << ")";
        }
    }
}

// No line of text runs into a control that the screen shows: the language list and the progress
// bar across the middle, the buttons at the bottom (a text that takes more lines than its box
// has above the control would be drawn under it).
TEST_P (ScreenText, NoTextRunsIntoAControl)
{
    for (const int status : { 0, 1, 2, 3, 4, 5 })
    {
        ASSERT_EQ (showScreen (status), status);
        auto& c = *harness->component;

        for (const auto& line : lines())
            for (juce::Component* control : { (juce::Component*) c.getLangBox(), (juce::Component*) c.getProgressBar(),
                                               (juce::Component*) c.getOkButton(), (juce::Component*) c.getCancelButton() })
            {
                if (! control->isVisible())
                    continue;
                const juce::Rectangle<float> ink (line.x, line.top, line.right - line.x, line.fontHeight);
                EXPECT_FALSE (ink.intersects (control->getBounds().toFloat()))
                    << "screen " << status << ": \"" << line.text.trim() << "\" at " << ink.toString()
                    << " runs into the control at " << control->getBounds().toString();
            }
    }
}

// A text that runs onto more lines breaks between words: never inside the model name (the
// toolkit's own breaking takes the hyphen of "KVX-520" for a place to break), and, in the
// languages that put spaces between words, its last line is not a single word where the word
// before it fits there too (the Russian updating heading once ended on "KVX-520." alone).
TEST_P (ScreenText, LongTextsBreakBetweenWordsWithoutALoneLastWord)
{
    const int locale = GetParam().locale;
    const bool spacedWords = locale <= 7 || locale == 10;
    const auto model = Harness::text (1);
    for (const int status : { 0, 1, 2, 3, 4, 5 })
    {
        ASSERT_EQ (showScreen (status), status);
        const juce::String fontName = *TxtLoader::getInstance()->getFont();

        const auto l = lines();
        for (size_t i = 0; i < l.size(); ++i)
        {
            const auto text = l[i].text.trim();
            EXPECT_EQ (text.contains (model.upToFirstOccurrenceOf ("-", true, false)), text.contains (model))
                << "screen " << status << ": the model name is broken in \"" << text << "\"";

            // The line continues the one above it in the same text: same place, style and size,
            // one line lower, and the text above it did not end there with a line break.
            if (! spacedWords || i == 0 || text.containsChar (' ') || text.isEmpty())
                continue;
            const Line& above = l[i - 1];
            const bool continues = std::abs (above.x - l[i].x) < 0.5f && above.bold == l[i].bold
                                   && std::abs (above.fontHeight - l[i].fontHeight) < 0.01f
                                   && std::abs (l[i].top - above.top - above.fontHeight) < 0.01f;
            const bool lastOfItsText = i + 1 == l.size() || std::abs (l[i + 1].top - l[i].top - l[i].fontHeight) > 0.01f
                                       || std::abs (l[i + 1].x - l[i].x) > 4.0f;
            const auto aboveText = above.text.trim();
            if (! continues || ! lastOfItsText || ! aboveText.containsChar (' '))
                continue;
            const juce::Font font (fontName, l[i].fontHeight, l[i].bold ? juce::Font::bold : juce::Font::plain);
            const auto joined = aboveText.fromLastOccurrenceOf (" ", false, false) + " " + text;
            const float room = 406.0f - l[i].x;   // the narrowest box at that place
            EXPECT_GT (font.getStringWidthFloat (joined), room)
                << "screen " << status << ": \"" << text << "\" alone on the last line under \"" << aboveText << "\"";
        }
    }
}

INSTANTIATE_TEST_SUITE_P (EveryLanguage, ScreenText, ::testing::ValuesIn (languageCases),
                          [] (const auto& info) { return "locale" + std::to_string (info.param.locale); });

//==============================================================================
TEST (MainComponentHandOver, PostsCoalesceAndFinalStatusesStay)
{
    struct Case { int from; std::vector<int> posts; int expected; };
    const Case cases[] = {
        { 1, { 2 }, 2 }, { 2, { 1 }, 1 },
        { 1, { 2, 1 }, 1 }, { 2, { 1, 2 }, 2 },             // only the last post before the loop runs counts
        { 3, { 4 }, 4 }, { 3, { 5 }, 5 }, { 3, { 1, 2, 4 }, 4 },
        { 4, { 1 }, 4 }, { 4, { 2, 5 }, 4 }, { 5, { 2 }, 5 }, { 5, { 1, 4 }, 5 },
    };

    for (const auto& k : cases)
    {
        Harness h ("");
        reach (*h.component, k.from);
        for (int s : k.posts)
            h.component->setUpdateStatus ((Status) s);
        pumpFor (30);
        EXPECT_EQ (h.component->getStatus(), k.expected) << "from " << k.from;
        EXPECT_EQ (h.component->getPendingStatus(), -1) << "from " << k.from;
    }
}

TEST (MainComponentHandOver, DeviceEventsAfterAFinalStatusLeaveItStanding)
{
    // The device thread decides to post by the shown status; an arrival or removal can thus be
    // posted after the worker's final status, before or after that one is shown.
    for (int final : { 4, 5 })
        for (int event : { 1, 2 })
            for (int delayMs : { 0, 1, 5, 20, 60 })
            {
                SCOPED_TRACE (testing::Message() << "final " << final << ", event " << event << " " << delayMs << " ms later");
                Harness h ("");
                reach (*h.component, 3);
                h.component->setUpdateStatus ((Status) final);
                if (delayMs > 0)
                    pumpFor (delayMs);
                h.component->setUpdateStatus ((Status) event);
                EXPECT_TRUE (pumpUntil ([&] { return h.component->getPendingStatus() == -1; }));
                EXPECT_EQ (h.component->getStatus(), final);
                EXPECT_TRUE (h.component->getCancelButton()->isVisible());
                EXPECT_FALSE (h.component->getOkButton()->isVisible());
            }
}

TEST (MainComponentHandOver, ProgressReachesTheMessageThreadOnlyWhenItsPercentageChanges)
{
    // The worker sets the progress once per exchange, thousands of times an image; the window
    // needs to hear of it only when what the bar shows changes.
    Harness h ("");
    const int postsBefore = h.component->getProgressPosts();
    std::thread worker ([&]
    {
        for (int i = 0; i <= 2000; ++i)
            h.component->setProgress (i / 2000.0);
    });
    worker.join();
    EXPECT_TRUE (pumpUntil ([&] { return h.component->getProgress() == 1.0; }, 20000));
    const int posts = h.component->getProgressPosts() - postsBefore;
    EXPECT_GE (posts, 101) << "a shown percentage was never posted";
    EXPECT_LE (posts, 103) << "posted more often than the percentage changed";

    // A value within the percentage shown last is taken up by the next post.
    h.component->setProgress (0.421);
    h.component->setProgress (0.4249);
    h.component->setProgress (0.43);
    EXPECT_TRUE (pumpUntil ([&] { return h.component->getProgress() == 0.43; }, 20000));
}

TEST (MainComponentHandOver, WhileTheToolkitsFramesComeTheyTakeUpTheProgressAndOnlyTheEndsArePosted)
{
    // The toolkit wakes the message thread on every frame anyway: a new percentage waits for
    // the next one instead of waking it once more. Without frames, posts come back.
    Harness h ("");
    h.component->takeFrame();
    const int postsBefore = h.component->getProgressPosts();
    h.component->setProgress (0.42);
    h.component->setProgress (0.57);
    EXPECT_EQ (h.component->getProgressPosts(), postsBefore) << "posted although a frame takes it up";
    h.component->takeFrame();
    EXPECT_EQ (h.component->getProgress(), 0.57) << "the frame did not take the progress up";
    EXPECT_EQ (h.component->getProgressBar()->getShownValue(), 0.57) << "the bar was not told";
    h.component->setProgress (0.5703);
    h.component->takeFrame();
    EXPECT_EQ (h.component->getProgress(), 0.57) << "a frame took up a value within the percentage shown";

    h.component->setProgress (1.0);
    EXPECT_EQ (h.component->getProgressPosts(), postsBefore + 1) << "the end must be posted whatever comes";

    // The frames stop: once they have been silent a while, each new percentage is posted again.
    EXPECT_TRUE (pumpUntil ([&] { return h.component->getProgress() == 1.0; }, 20000));
    testkit::pumpFor ((int) MainComponent::frameSilenceMs + 50);
    h.component->setProgress (0.63);
    EXPECT_EQ (h.component->getProgressPosts(), postsBefore + 2) << "not posted after the frames stopped";
    EXPECT_TRUE (pumpUntil ([&] { return h.component->getProgress() == 0.63; }, 20000));
}

TEST (MainComponentHandOver, BooleanResultPostsCompleteOrFailed)
{
    for (bool ok : { true, false })
    {
        Harness h ("");
        reach (*h.component, 3);
        h.component->setUpdateStatus (ok);
        pumpFor (30);
        EXPECT_EQ (h.component->getStatus(), ok ? 4 : 5);
    }
}

TEST (MainComponentHandOver, LanguageScreenIgnoresPostsAndKeepsThemPending)
{
    Harness h ("");
    h.component->setUpdateStatus (Status::UPDATER_STATUS_CONNECTED);
    pumpFor (30);
    EXPECT_EQ (h.component->getStatus(), 0);
    EXPECT_EQ (h.component->getPendingStatus(), 2);
    EXPECT_TRUE (h.component->getLangBox()->isVisible());
}

TEST (MainComponentHandOver, HandlerWithNothingPendingChangesNothing)
{
    for (int status : { 1, 2, 3, 4, 5 })
    {
        Harness h ("");
        reach (*h.component, status);
        const int glyphs = h.component->getTextLayout().getNumGlyphs();
        h.component->handleAsyncUpdate();
        EXPECT_EQ (h.component->getStatus(), status);
        EXPECT_EQ (h.component->getTextLayout().getNumGlyphs(), glyphs);
        EXPECT_EQ (h.component->getPendingStatus(), -1);
    }
}

//==============================================================================
// The window and the command line's relay follow one set of status rules: fed the same posts of
// the worker and the device callbacks, they show the same screens. (The language and the
// file-error screens are the window's own.)
namespace
{
    struct StatusStep
    {
        enum Kind { post, start, show } kind;
        int status;   // what is posted, or the screen both show once the posts are applied
    };
    StatusStep post (int status) { return { StatusStep::post, status }; }
    StatusStep startRun() { return { StatusStep::start, -1 }; }
    StatusStep shows (int status) { return { StatusStep::show, status }; }

    struct StatusSequence
    {
        const char* name;
        int from;   // the connection screen shown before the first step
        std::vector<StatusStep> steps;
    };

    const StatusSequence statusSequences[] = {
        { "arrival, then removal", 1, { post (2), shows (2), post (1), shows (1) } },
        { "two device posts before the loop runs", 1, { post (2), post (1), shows (1) } },
        { "a device post from before Start", 1, { post (2), startRun(), shows (2), post (3), shows (3) } },
        { "a device post after Start", 2, { startRun(), post (1), shows (2), post (3), shows (3) } },
        { "a device post after the updating one", 2, { startRun(), post (3), post (1), shows (3) } },
        { "a device post on the updating screen", 2, { startRun(), post (3), shows (3), post (1), shows (3), post (4), shows (4) } },
        { "a restart's arrival just after the result", 2, { startRun(), post (3), post (4), post (2), shows (4), post (1), shows (4) } },
        { "a failed run", 2, { startRun(), post (3), shows (3), post (5), shows (5), post (2), shows (5) } },
        { "the result with the updating one", 2, { startRun(), post (3), post (5), shows (5) } },
        { "a removal between updating and the result", 2, { startRun(), post (3), post (1), post (4), shows (4) } },
    };
}

TEST (StatusRules, WindowAndCommandLineShowTheSameScreensForTheSamePosts)
{
    for (const auto& sequence : statusSequences)
    {
        SCOPED_TRACE (sequence.name);
        Harness h ("");
        reach (*h.component, sequence.from);
        ASSERT_EQ (h.component->getStatus(), sequence.from);
        StatusRelay relay;
        relay.showStatus ((Status) sequence.from);

        int shown = 0;
        for (const auto& step : sequence.steps)
        {
            switch (step.kind)
            {
                case StatusStep::post:
                    h.component->setUpdateStatus ((Status) step.status);
                    relay.setUpdateStatus ((Status) step.status);
                    break;
                case StatusStep::start:
                    h.component->runStarting();
                    relay.runStarting();
                    break;
                case StatusStep::show:
                    ++shown;
                    h.component->handleAsyncUpdate();
                    relay.applyPending();
                    EXPECT_EQ (h.component->getStatus(), step.status) << "window, screen " << shown;
                    EXPECT_EQ (relay.getStatus(), step.status) << "command line, screen " << shown;
                    EXPECT_EQ (h.component->isUpdateState(), relay.isUpdateState()) << "screen " << shown;
                    break;
            }
        }
    }
}

//==============================================================================
TEST (MainComponentDevice, OkGoesToConnectedOrNotConnected)
{
    struct Case { const char* emulator; int expected; };
    for (const Case k : { Case { "", 2 }, Case { "absent", 1 } })
    {
        Harness h (k.emulator);
        h.click (h.component->getOkButton());
        EXPECT_EQ (h.component->getStatus(), k.expected) << k.emulator;
        EXPECT_EQ (h.quitRequests, 0);
    }
}

TEST (MainComponentDevice, ArrivalAndRemovalMoveBetweenTheConnectionScreens)
{
    Harness h ("absent");
    h.click (h.component->getOkButton());
    ASSERT_EQ (h.component->getStatus(), 1);

    auto model = ControllerEmulator::getLastModel();
    ASSERT_NE (model, nullptr);
    model->attach();
    EXPECT_TRUE (pumpUntil ([&] { return h.component->getStatus() == 2; }));
    EXPECT_EQ (h.component->getOkButton()->getButtonText(), Harness::text (5));

    model->detach();
    EXPECT_TRUE (pumpUntil ([&] { return h.component->getStatus() == 1; }));
    EXPECT_EQ (h.component->getCancelButton()->getButtonText(), Harness::text (7));
}

TEST (MainComponentDevice, ControllerArrivingOnTheLanguageScreenShowsOnlyAfterOk)
{
    Harness h ("absent,arrive=30");
    // The arrival comes from the device link's thread; the language screen keeps it pending.
    EXPECT_TRUE (pumpUntil ([&] { return h.component->getPendingStatus() == 2; }));
    EXPECT_EQ (h.component->getStatus(), 0);
    h.click (h.component->getOkButton());
    EXPECT_EQ (h.component->getStatus(), 2);
}

TEST (MainComponentDevice, VersionsShowAsMajorDotTwoDigitMinor)
{
    struct Case { const char* release; const char* shown; };
    for (const Case k : { Case { "0215", "2.15" }, Case { "0105", "1.05" }, Case { "1000", "10.00" }, Case { "0205", "2.05" } })
    {
        Harness h (juce::String ("version=") + k.release);
        h.selectLanguage (0);
        h.click (h.component->getOkButton());
        ASSERT_EQ (h.component->getStatus(), 2);
        const auto l = linesOf (h.component->getTextLayout());
        const Line* current = findLine (l, "Current Version:");
        ASSERT_NE (current, nullptr);
        EXPECT_EQ (current->text.trim(), juce::String ("Current Version: Ver. ") + k.shown);
    }
}

TEST (MainComponentDevice, RejectedUpdateFileShowsTheFileErrorScreenForGood)
{
    for (const char* emulator : { "", "absent" })
    {
        SCOPED_TRACE (emulator);
        Harness h (emulator, UpdateFile::rejected);
        h.selectLanguage (0);
        EXPECT_FALSE (h.component->isDeviceValid());
        h.click (h.component->getOkButton());

        auto check = [&]
        {
            const auto l = linesOf (h.component->getTextLayout());
            ASSERT_EQ (l.size(), 1u);
            EXPECT_TRUE (at (&l[0], 105, 20, 13, Weight::plain));
            EXPECT_EQ (l[0].text.trim(), "There is an error in the update file.");
            EXPECT_FALSE (h.component->getOkButton()->isVisible());
            EXPECT_EQ (h.component->getCancelButton()->getButtonText(), "OK");
        };
        check();

        for (int s : { 2, 1, 3, 4 })
        {
            h.component->setUpdateStatus ((Status) s);
            pumpFor (20);
            check();
        }

        h.click (h.component->getCancelButton());
        EXPECT_EQ (h.quitRequests, 1);
    }
}

TEST (MainComponentDevice, WarningIconOnlyOnItsScreens)
{
    enum class Icon { absent, shown };
    struct Case { int status; UpdateFile file; Icon icon; };
    const auto accepted = UpdateFile::accepted, rejected = UpdateFile::rejected;
    for (const Case k : { Case { 0, accepted, Icon::absent }, Case { 1, accepted, Icon::shown },
                          Case { 2, accepted, Icon::absent }, Case { 3, accepted, Icon::absent },
                          Case { 4, accepted, Icon::absent }, Case { 5, accepted, Icon::shown },
                          Case { 1, rejected, Icon::shown }, Case { 0, rejected, Icon::absent } })
    {
        Harness h ("", k.file);
        reach (*h.component, k.status);
        const juce::Image image = h.component->createComponentSnapshot (h.component->getLocalBounds());
        int yellow = 0;
        for (int y = 15; y < 79; ++y)
            for (int x = 20; x < 84; ++x)
                if (const auto p = image.getPixelAt (x, y); p.getRed() > 200 && p.getGreen() > 150 && p.getBlue() < 90)
                    ++yellow;
        EXPECT_EQ (yellow > 200, k.icon == Icon::shown)
            << "status " << k.status << (k.file == accepted ? "" : " rejected file") << ": " << yellow;
        EXPECT_EQ (image.getPixelAt (2, 2), MainComponent::BackgroundColour);
    }
}

TEST (MainComponentDevice, WarningIconIsDrawnAtTheDisplaysPixelsAboveScale1)
{
    // Painted at twice the size, the icon's place holds the double-size drawing: its edges are
    // no wider in pixels than at scale 1, so the pixels blended between its colours and the
    // background grow no faster than the outline's length (measured 714 at 2x against 886 at 1x),
    // not with its area as when the 56 x 55 picture is blown up (3408).
    Harness h ("absent");
    reach (*h.component, 1);
    ASSERT_EQ (h.component->getStatus(), 1);
    auto blended = [&] (float scale)
    {
        const auto image = h.component->createComponentSnapshot (h.component->getLocalBounds(), true, scale);
        const auto place = (juce::Rectangle<float> (20, 15, 64, 64) * scale).toNearestInt();
        int n = 0;
        for (int y = place.getY(); y < place.getBottom(); ++y)
            for (int x = place.getX(); x < place.getRight(); ++x)
            {
                const auto p = image.getPixelAt (x, y);
                const bool background = p.withAlpha ((juce::uint8) 255) == MainComponent::BackgroundColour;
                const bool yellow = p.getRed() > 250 && std::abs (p.getGreen() - 204) < 6 && p.getBlue() < 6;
                const bool black = p.getRed() < 6 && p.getGreen() < 6 && p.getBlue() < 6;
                if (! background && ! yellow && ! black)
                    ++n;
            }
        return n;
    };
    const int at1 = blended (1.0f), at2 = blended (2.0f);
    EXPECT_GT (at1, 100);
    EXPECT_LT (at2, 2 * at1) << at2 << " blended pixels at 2x against " << at1 << " at 1x";
}

//==============================================================================
TEST (MainComponentButtons, CancelAndCloseQuitAfterStoppingTheWorker)
{
    {
        Harness h ("");
        h.click (h.component->getCancelButton());
        EXPECT_EQ (h.quitRequests, 1);
    }
    {
        Harness h ("absent");
        h.click (h.component->getOkButton());
        h.click (h.component->getCancelButton());                 // Close
        EXPECT_EQ (h.quitRequests, 1);
    }
    {
        Harness h ("");
        h.click (h.component->getOkButton());
        h.click (h.component->getCancelButton());                 // Close next to Start
        EXPECT_EQ (h.quitRequests, 1);
        EXPECT_FALSE (h.component->isThreadRunning());
    }
}

namespace
{
    /** The click guard's clock, set by the test, for as long as the object lives. */
    struct ScopedGuardClock
    {
        static inline double now = 100000.0;
        ScopedGuardClock() { AlineButton::setClock ([] { return now; }); }
        ~ScopedGuardClock() { AlineButton::setClock (nullptr); }
    };

    int ringPixels (AlineButton& button)
    {
        const auto image = button.createComponentSnapshot (button.getLocalBounds(), true, 1.0f);
        int n = 0;
        for (int y = 0; y < image.getHeight(); ++y)
            for (int x = 0; x < image.getWidth(); ++x)
                if (image.getPixelAt (x, y).withAlpha ((juce::uint8) 255) == AlineButton::focusRingColour)
                    ++n;
        return n;
    }
}

TEST (MainComponentButtons, FocusRingOnlyWhenTheKeyboardGaveTheFocusAndGoneOnANewScreen)
{
    Harness h ("");
    auto* ok = h.component->getOkButton();
    EXPECT_FALSE (ok->isFocusShown());
    EXPECT_EQ (ringPixels (*ok), 0);

    ok->focusGained (juce::Component::focusChangedDirectly);     // the toolkit's or a click's
    EXPECT_FALSE (ok->isFocusShown());
    EXPECT_EQ (ringPixels (*ok), 0);

    ok->focusGained (juce::Component::focusChangedByTabKey);
    EXPECT_TRUE (ok->isFocusShown());
    EXPECT_GT (ringPixels (*ok), 100) << "a ring around a 100 x 20 button";

    h.click (ok);                                                  // OK: the connected screen
    ASSERT_EQ (h.component->getStatus(), 2);
    EXPECT_FALSE (ok->isFocusShown()) << "Start must not inherit the focus of OK";
    EXPECT_EQ (ringPixels (*ok), 0);

    // Tab with nothing focused brings the ring to the first button, Shift-Tab to the last.
    EXPECT_TRUE (h.component->keyPressed (juce::KeyPress (juce::KeyPress::tabKey)));
    EXPECT_TRUE (h.component->getCancelButton()->isFocusShown());
    h.component->getCancelButton()->hideFocus();
    EXPECT_TRUE (h.component->keyPressed (juce::KeyPress (juce::KeyPress::tabKey, juce::ModifierKeys::shiftModifier, 0)));
    EXPECT_TRUE (ok->isFocusShown());
}

TEST (MainComponentButtons, ScreenChangeGuardsEachButtonWhosePlaceShowsAnotherAction)
{
    ScopedGuardClock clock;
    /** The buttons that refuse a click for a moment after the change. */
    enum class Guarded { neither, cancelOnly, both };
    struct Case
    {
        const char* change;
        const char* emulator;
        std::function<void (Harness&)> before, change_;
        Guarded guarded;
    };
    auto toConnected = [] (Harness& h) { h.click (h.component->getOkButton()); };
    const Case cases[] = {
        { "language to connected (OK becomes Start)", "", [] (Harness&) {}, toConnected, Guarded::both },
        { "language to not connected", "absent", [] (Harness&) {}, toConnected, Guarded::cancelOnly },
        { "not connected to connected (Close becomes Start)", "absent", toConnected,
          [] (Harness& h) { h.component->updateSequence (Status::UPDATER_STATUS_CONNECTED); }, Guarded::both },
        { "connected to not connected (Start becomes Close)", "", toConnected,
          [] (Harness& h) { h.component->updateSequence (Status::UPDATER_STATUS_NOT_CONNECTED); }, Guarded::cancelOnly },
        { "updating to complete (nothing becomes OK)", "", [] (Harness& h) { reach (*h.component, 3); },
          [] (Harness& h) { h.component->updateSequence (Status::UPDATER_STATUS_COMPLETE); }, Guarded::cancelOnly },
        { "language changed: no new screen", "", toConnected,
          [] (Harness& h) { h.selectLanguage (2); }, Guarded::neither },
    };

    for (const auto& k : cases)
    {
        SCOPED_TRACE (k.change);
        Harness h (k.emulator);
        k.before (h);
        ScopedGuardClock::now += 10000.0;     // any guard of the way here has run out
        k.change_ (h);
        auto* ok = h.component->getOkButton();
        auto* cancel = h.component->getCancelButton();

        ScopedGuardClock::now += AlineButton::clickGuardMs - 1.0;
        EXPECT_EQ (ok->acceptsPointerClick(), k.guarded != Guarded::both);
        EXPECT_EQ (cancel->acceptsPointerClick(), k.guarded == Guarded::neither);

        ScopedGuardClock::now += 1.0;
        EXPECT_TRUE (ok->acceptsPointerClick());
        EXPECT_TRUE (cancel->acceptsPointerClick());
    }
}

TEST (MainComponentButtons, ChangingLanguageRelocalisesEverythingAtOnce)
{
    Harness h ("");
    h.selectLanguage (1);
    EXPECT_EQ (TxtLoader::getInstance()->getLocale(), 1u);
    EXPECT_EQ (h.parent.getName(), juce::String::fromUTF8 ("Programme de mise à jour"));
    EXPECT_EQ (h.component->getCancelButton()->getButtonText(), "Annuler");
    const auto l = linesOf (h.component->getTextLayout());
    ASSERT_FALSE (l.empty());
    EXPECT_EQ (l[0].text.trim(), juce::String::fromUTF8 ("Sélection de langue"));
    EXPECT_EQ (h.component->getLangBox()->getSelectedId(), 2);

    h.selectLanguage (1);                                          // the same again: still the same screen
    EXPECT_EQ (h.component->getCancelButton()->getButtonText(), "Annuler");
}

//==============================================================================
// Whole updates on the emulator, from the first OK to the final screen.
namespace
{
    struct RunCase
    {
        const char* emulator;
        int finalStatus;
    };

    void PrintTo (const RunCase& c, std::ostream* os)
    {
        *os << "emulator \"" << c.emulator << "\" ends on status " << c.finalStatus;
    }

    struct WindowUpdateRun : ::testing::TestWithParam<RunCase>
    {
        // A tenth of a second for the probe's ten waits would race the normal firmware's first
        // status report (every 100 ms); half a second does not.
        testkit::ScopedTimeLimitScale limits { 0.05 };
    };
}

TEST_P (WindowUpdateRun, EndsOnItsFinalScreen)
{
    const auto& k = GetParam();
    Harness h (k.emulator);
    h.selectLanguage (0);
    h.click (h.component->getOkButton());
    ASSERT_EQ (h.component->getStatus(), 2);

    h.click (h.component->getOkButton());                          // Start
    EXPECT_TRUE (pumpUntil ([&] { return h.component->getStatus() != 2; }, 20000));
    EXPECT_TRUE (pumpUntil ([&] { return h.component->getStatus() >= 4; }, 120000));
    ASSERT_EQ (h.component->getStatus(), k.finalStatus);

    EXPECT_FALSE (h.component->getProgressBar()->isVisible());
    EXPECT_TRUE (h.component->getCancelButton()->isVisible());
    EXPECT_EQ (h.component->getCancelButton()->getButtonText(), "OK");

    auto model = ControllerEmulator::getLastModel();
    ASSERT_NE (model, nullptr);
    if (k.finalStatus == 4)
    {
        EXPECT_DOUBLE_EQ (h.component->getProgress(), 1.0);
        const auto received = model->getReceivedImages();
        const auto flagged = flaggedImagesOf (h.updateFile);
        ASSERT_EQ (received.size(), flagged.size());
        for (const auto& [cpu, data] : flagged)
            EXPECT_TRUE (received.count (cpu) == 1 && received.at (cpu) == data) << "cpu " << cpu;
    }

    // Devices coming and going change nothing on a final screen.
    model->detach();
    pumpFor (100);
    EXPECT_EQ (h.component->getStatus(), k.finalStatus);

    h.click (h.component->getCancelButton());
    EXPECT_EQ (h.quitRequests, 1);
}

INSTANTIATE_TEST_SUITE_P (Emulated, WindowUpdateRun,
                          ::testing::Values (RunCase { "", 4 },
                                             RunCase { "mode=update", 4 },
                                             RunCase { "fault=data@2:code=FF", 5 },
                                             RunCase { "fault=block@2:silent", 5 },
                                             RunCase { "fault=data@3:unplug", 5 }),
                          [] (const auto& info)
                          {
                              const juce::String options (info.param.emulator);
                              return (options.isEmpty() ? juce::String ("normal")
                                                        : options.replaceCharacters ("=@:", "___")).toStdString();
                          });

TEST_F (WindowUpdateRun, ProgressBarShowsTheWorkersProgressAndNoButtonCanQuit)
{
    Harness h ("latency=20");
    h.click (h.component->getOkButton());
    h.click (h.component->getOkButton());
    ASSERT_TRUE (pumpUntil ([&] { return h.component->getStatus() == 3; }, 20000));
    EXPECT_TRUE (h.component->getProgressBar()->isVisible());
    EXPECT_FALSE (h.component->getOkButton()->isVisible());
    EXPECT_FALSE (h.component->getCancelButton()->isVisible());
    EXPECT_TRUE (h.component->isUpdateState());
    EXPECT_TRUE (pumpUntil ([&] { return h.component->getProgress() > 0.0; }, 20000));

    // Quitting in the middle stops the worker before anything else.
    h.component->quitSequence();
    EXPECT_FALSE (h.component->isThreadRunning());
    EXPECT_EQ (h.quitRequests, 1);
}

// A controller already in update mode says nothing for the probe's 10 s: after 2 s of that
// silence the bar moves its light band, and the answers to the start command end it. The
// window's exit status follows the result.
TEST (MainComponentWaiting, SilenceOfTwoSecondsMovesTheWaitingBandUntilTheNextAnswer)
{
    // The probe at half its length: five seconds of silence.
    testkit::ScopedTimeLimitScale limits { 0.5 };
    Harness h ("mode=update");
    h.click (h.component->getOkButton());
    EXPECT_EQ (h.component->getExitStatus(), 0);
    h.click (h.component->getOkButton());                          // Start
    ASSERT_TRUE (pumpUntil ([&] { return h.component->getStatus() == 3; }, 20000));
    const double started = juce::Time::getMillisecondCounterHiRes();
    EXPECT_LT (h.component->getWaitingPhase(), 0.0f);

    ASSERT_TRUE (pumpUntil ([&] { return h.component->getWaitingPhase() >= 0.0f; }, 9000));
    EXPECT_GE (juce::Time::getMillisecondCounterHiRes() - started, 1900.0);
    const float first = h.component->getWaitingPhase();
    EXPECT_TRUE (pumpUntil ([&] { return h.component->getWaitingPhase() > first + 0.05f; }, 3000)) << "the band does not move";
    EXPECT_EQ (h.component->getProgress(), 0.0);

    // The probe ends, the start command is answered: no band while the answers come.
    ASSERT_TRUE (pumpUntil ([&] { return h.component->getProgress() > 0.0 || h.component->getStatus() >= 4; }, 20000));
    EXPECT_TRUE (pumpUntil ([&] { return h.component->getWaitingPhase() < 0.0f; }, 1000));
    ASSERT_TRUE (pumpUntil ([&] { return h.component->getStatus() >= 4; }, 60000));
    EXPECT_LT (h.component->getWaitingPhase(), 0.0f);
    EXPECT_EQ (h.component->getStatus(), 4);
    EXPECT_EQ (h.component->getExitStatus(), 0);
}

TEST_F (WindowUpdateRun, AFailedOrCutShortUpdateLeavesExitStatusOne)
{
    {
        Harness h ("fault=data@2:code=FF");
        h.click (h.component->getOkButton());
        h.click (h.component->getOkButton());
        ASSERT_TRUE (pumpUntil ([&] { return h.component->getStatus() >= 4; }, 60000));
        EXPECT_EQ (h.component->getStatus(), 5);
        EXPECT_EQ (h.component->getExitStatus(), 1);
    }
    {
        Harness h ("latency=20");
        h.click (h.component->getOkButton());
        h.click (h.component->getOkButton());
        ASSERT_TRUE (pumpUntil ([&] { return h.component->getStatus() == 3; }, 20000));
        h.component->quitSequence();
        EXPECT_EQ (h.component->getExitStatus(), 1);
    }
}

TEST_F (WindowUpdateRun, DeviceEventBetweenStartAndUpdatingLeavesTheRunShown)
{
    // A device callback that saw the connected screen posts its status while the worker is
    // getting under way: right after Start, with the worker's updating status pending, or with
    // it already shown. The run must stay on its updating screen and end complete.
    enum When { afterStart, updatingPending, updatingShown };
    for (When when : { afterStart, updatingPending, updatingShown })
        for (int event : { 1, 2 })
        {
            SCOPED_TRACE (testing::Message() << "when " << when << ", event " << event);
            Harness h ("latency=5");
            h.click (h.component->getOkButton());
            ASSERT_EQ (h.component->getStatus(), 2);

            h.component->buttonClicked (h.component->getOkButton());   // Start, on this thread
            if (when == updatingPending)
            {
                // The worker posts from its thread; the message loop does not run meanwhile.
                const auto deadline = juce::Time::getMillisecondCounter() + 20000;
                while (h.component->getPendingStatus() != 3 && juce::Time::getMillisecondCounter() < deadline)
                    juce::Thread::sleep (1);
                ASSERT_EQ (h.component->getPendingStatus(), 3);
            }
            else if (when == updatingShown)
            {
                ASSERT_TRUE (pumpUntil ([&] { return h.component->getStatus() == 3; }, 20000));
            }
            h.component->setUpdateStatus ((Status) event);

            ASSERT_TRUE (pumpUntil ([&] { return h.component->getStatus() == 3 && h.component->getPendingStatus() == -1; }, 20000));
            EXPECT_TRUE (h.component->getProgressBar()->isVisible());
            EXPECT_FALSE (h.component->getOkButton()->isVisible()) << "Start shown again while the worker runs";
            EXPECT_TRUE (pumpUntil ([&] { return h.component->getStatus() >= 4; }, 30000));
            EXPECT_EQ (h.component->getStatus(), 4);
        }
}

TEST_F (WindowUpdateRun, ReturnAndSpaceActOnlyOnAButtonThatShowsItsFocus)
{
    enum Focus { none, givenDirectly, tabbedOnTheLanguageScreen, tabbedOnTheConnectedScreen };
    struct Case { Focus focus; int key; bool starts; };
    std::vector<Case> cases;
    for (int key : { (int) juce::KeyPress::returnKey, (int) juce::KeyPress::spaceKey })
        for (Focus focus : { none, givenDirectly, tabbedOnTheLanguageScreen, tabbedOnTheConnectedScreen })
            cases.push_back ({ focus, key, focus == tabbedOnTheConnectedScreen });

    for (const auto& k : cases)
    {
        SCOPED_TRACE (testing::Message() << "focus " << k.focus << ", key " << k.key);
        Harness h ("latency=5");
        auto* ok = h.component->getOkButton();
        if (k.focus == tabbedOnTheLanguageScreen)
            ok->focusGained (juce::Component::focusChangedByTabKey);
        h.click (ok);
        ASSERT_EQ (h.component->getStatus(), 2);

        if (k.focus == givenDirectly)
            ok->focusGained (juce::Component::focusChangedDirectly);
        if (k.focus == tabbedOnTheConnectedScreen)
            ok->focusGained (juce::Component::focusChangedByTabKey);
        EXPECT_TRUE (ok->keyPressed (juce::KeyPress (k.key)));
        pumpFor (50);

        if (k.starts)
        {
            EXPECT_TRUE (pumpUntil ([&] { return h.component->getStatus() == 3; }, 20000));
        }
        else
        {
            EXPECT_EQ (h.component->getStatus(), 2);
            EXPECT_FALSE (h.component->isThreadRunning()) << "an update started without a visible focus";
        }
    }
}

//==============================================================================
TEST (MainComponentTexts, PlaceholdersAreFilledOnlyWhenTheyAskForWhatIsPassed)
{
    struct Case { juce::String text; juce::String expected; };
    const Case names[] = {
        { "Your %s is not connected.", "Your KVX-520 is not connected." },
        { "A versão foi actualizada.", "A versão foi actualizada." },             // no placeholder at all
        { "100%% of %s", "100% of KVX-520" },
        { "%s%s", "%s%s" },                                                         // two arguments wanted, one given
        { "%d units", "%d units" }, { "%n", "%n" }, { "%08s", "%08s" }, { "trailing %", "trailing %" },
        { juce::String::fromUTF8 ("%sは接続されていません。"), juce::String::fromUTF8 ("KVX-520は接続されていません。") },
    };
    for (const auto& c : names)
        EXPECT_EQ (MainComponent::withName (c.text, "KVX-520"), c.expected) << c.text;

    struct VersionCase { juce::String text; int version; juce::String expected; };
    const VersionCase versions[] = {
        { "Ver. %d.%02d", 215, "Ver. 2.15" }, { "Ver. %d.%02d", 205, "Ver. 2.05" }, { "Ver. %d.%02d", 1000, "Ver. 10.00" },
        { "%d.%02d", 5, "0.05" }, { "Ver. %s", 215, "Ver. %s" }, { "%d.%02d.%d", 215, "%d.%02d.%d" }, { "%02d.%d", 215, "%02d.%d" },
    };
    for (const auto& c : versions)
        EXPECT_EQ (MainComponent::withVersion (c.text, c.version), c.expected) << c.text;

    // Longer than any fixed buffer: comes back whole.
    const juce::String longText = juce::String::repeatedString ("abc ", 3000) + "%s";
    EXPECT_EQ (MainComponent::withName (longText, "KVX-520").length(), 12007);
}

// The worker's trace takes the model name from the update file, not from the window's texts:
// every language must name the controller exactly so.
TEST (MainComponentTexts, TraceNamesTheControllerAsEveryLanguageDoes)
{
    Harness h ("");
    for (int locale = 0; locale < 12; ++locale)
    {
        h.selectLanguage (locale);
        ASSERT_EQ (TxtLoader::getInstance()->getLocale(), (unsigned int) locale);
        const auto* name = TxtLoader::getInstance()->getString ((unsigned int) h.component->getDeviceId());
        ASSERT_NE (name, nullptr);
        EXPECT_EQ (name->toStdString(), getModelNameString (h.component->getDeviceId())) << "locale " << locale;
    }
    EXPECT_STREQ (getModelNameString (0), "");
}
