// Shared helpers of the window tests: an update file in a temporary folder, the emulator, the
// window's default look, and the text lines of a screen read back from its glyph arrangement.
#pragma once

#include "MainComponent.h"
#include "MessagePump.h"
#include "ScopedEmulator.h"
#include "TemporaryFolder.h"
#include "UpdaterLookAndFeel.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <memory>
#include <vector>

namespace gui_test
{
    /** One laid-out line: its text, the left edge of its first visible glyph, the top of its line
        box (baseline minus ascent), its font. */
    struct Line
    {
        juce::String text;
        float x = 0.0f;
        float top = 0.0f;
        float fontHeight = 0.0f;
        float right = 0.0f;       // right edge of its last visible glyph
        bool bold = false;        // drawn in the bold font (judged by the ink of its first glyph)
        int firstGlyph = -1;      // index of its first visible glyph in the arrangement
    };

    /** The non-blank lines of an arrangement, in order. */
    std::vector<Line> linesOf (const juce::GlyphArrangement& layout);
    /** The first line whose text starts with prefix, or null. */
    const Line* findLine (const std::vector<Line>& lines, const juce::String& prefix);
    /** The lines that start at x (within 4 pixels to the right: a line may begin with a space). */
    std::vector<Line> linesAt (const std::vector<Line>& lines, float x);

    /** Whether the update file passes the updater's checks; a rejected one has its last CRC broken. */
    enum class UpdateFile { accepted, rejected };

    /** Writes an update file (system version 123; images 0, 2, 3 and 5 flagged) into folder and
        returns it. */
    juce::File writeUpdateFile (const juce::File& folder, UpdateFile kind = UpdateFile::accepted);
    /** The images of that file that are flagged for update, by CPU id. */
    std::vector<std::pair<int, juce::MemoryBlock>> flaggedImagesOf (const juce::File& updateFile);

    using testkit::pumpFor;
    using testkit::pumpUntil;

    /** The window's default look, installed for the life of the object. */
    struct DefaultLook
    {
        DefaultLook();
        ~DefaultLook();
        UpdaterLookAndFeel look;
    };

    /** A main component on the emulator, inside a parent (which takes the window title), at the
        size the window gives it. Emulator options that are refused fail the test; the component
        is then built on no controller at all, so that the test fails without crashing. */
    struct Harness
    {
        /** Installs the emulator with options and builds the component. */
        Harness (const juce::String& emulatorOptions, UpdateFile file = UpdateFile::accepted);
        ~Harness();

        void selectLanguage (int locale);
        /** Clicks a button the way the toolkit does (asynchronously) and lets the loop run. */
        void click (juce::Button* button);
        /** The text of an ID in the current language. */
        static juce::String text (int id);

        DefaultLook defaultLook;
        testkit::TemporaryFolder folder { "kvx-gui-test" };
        juce::File updateFile;
        testkit::ScopedEmulator emulator;
        juce::Component parent;
        std::unique_ptr<MainComponent> component;
        int quitRequests = 0;
    };
}
