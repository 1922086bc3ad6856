// Renders every screen of the updater window in every language, and the language list as each
// interface language shows it, into PNG files: kvx-gui-screenshots OUTPUT_FOLDER. The screens are
// the real main component on the emulated controller, drawn off-screen at the size the window
// gives it (426 x 176). scripts/screenshots.sh builds and runs it.
#include "GuiTestSupport.h"

#include "AlineButton.h"
#include "LangLookAndFeel.h"
#include "LocaleIndex.h"
#include "TxtLoader.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <cstdio>

using namespace gui_test;
using Status = MainComponent::UpdaterStatus_t;

namespace
{
    bool save (const juce::Image& image, const juce::File& file)
    {
        file.deleteFile();
        juce::FileOutputStream out (file);
        juce::PNGImageFormat png;
        return out.openedOk() && png.writeImageToStream (image, out);
    }

    /** The open language list as LangLookAndFeel draws it: every item, the current one ticked
        and highlighted, in a 386-pixel wide menu. */
    juce::Image renderList (int current)
    {
        LangLookAndFeel look;
        const int width = 386, itemHeight = 20;
        juce::Image image (juce::Image::ARGB, width, itemHeight * Locale::count + 2, true);
        juce::Graphics g (image);
        g.fillAll (look.findColour (juce::PopupMenu::backgroundColourId));
        for (int i = 0; i < Locale::count; ++i)
            look.drawPopupMenuItem (g, { 0, 1 + i * itemHeight, width, itemHeight }, false, true, i == current,
                                    i == current, false, *TxtLoader::getInstance()->getLang ((unsigned int) i), {},
                                    nullptr, nullptr);
        return image;
    }

    struct Screen { const char* name; const char* emulator; UpdateFile file; int status; };
}

int main (int argc, char** argv)
{
    if (argc != 2)
    {
        std::fprintf (stderr, "usage: %s OUTPUT_FOLDER\n", argv[0]);
        return 64;
    }

    juce::ScopedJuceInitialiser_GUI toolkit;
    const juce::File out = juce::File::getCurrentWorkingDirectory().getChildFile (juce::String::fromUTF8 (argv[1]));
    if (! out.createDirectory())
    {
        std::fprintf (stderr, "cannot create %s\n", out.getFullPathName().toRawUTF8());
        return 1;
    }

    const Screen screens[] = {
        { "1-language", "", UpdateFile::accepted, 0 },
        { "2-not-connected", "absent", UpdateFile::accepted, 1 },
        { "3-connected", "version=0215", UpdateFile::accepted, 2 },
        { "4-updating", "", UpdateFile::accepted, 3 },
        { "5-complete", "", UpdateFile::accepted, 4 },
        { "6-failed", "", UpdateFile::accepted, 5 },
        { "7-file-error", "", UpdateFile::rejected, 1 },
    };

    int written = 0;
    for (int locale = 0; locale < Locale::count; ++locale)
    {
        for (const auto& screen : screens)
        {
            Harness h (screen.emulator, screen.file);
            h.selectLanguage (locale);
            MainComponent& c = *h.component;

            if (screen.status > 0)
                c.buttonClicked (c.getOkButton());
            if (screen.status >= 3)
            {
                c.updateSequence (Status::UPDATER_STATUS_UPDATING);
                c.setProgress (0.42);
                pumpFor (800);   // the bar moves toward the value at its own pace
            }
            if (screen.status >= 4)
                c.updateSequence ((Status) screen.status);

            const juce::Image image = c.createComponentSnapshot (c.getLocalBounds(), true, 1.0f);
            const juce::String name = juce::String::formatted ("%02d-%s-%s.png", locale, Locale::codes[locale], screen.name);
            if (! save (image, out.getChildFile (name)))
            {
                std::fprintf (stderr, "cannot write %s\n", name.toRawUTF8());
                return 1;
            }
            ++written;
        }

        Harness h ("");
        h.selectLanguage (locale);
        const juce::String name = juce::String::formatted ("%02d-%s-0-language-list.png", locale, Locale::codes[locale]);
        if (! save (renderList (locale), out.getChildFile (name)))
            return 1;
        ++written;
    }

    std::printf ("%d screenshots in %s\n", written, out.getFullPathName().toRawUTF8());
    return 0;
}
