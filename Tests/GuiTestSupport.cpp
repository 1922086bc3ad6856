// Shared helpers of the window tests.
#include "GuiTestSupport.h"

#include "ControllerEmulator.h"
#include "TxtLoader.h"
#include "UpdFileBuilder.h"
#include "UpdManager.h"

#include <gtest/gtest.h>

namespace gui_test
{
    // Works in two passes. The first cuts the glyph sequence into lines and measures each one from
    // its visible glyphs. The second drops the blank lines and settles bold or plain. The font
    // name comes from the text loader at the time of the call, so the language must still be the
    // one the layout was made in, or the style comparison uses the wrong font.
    std::vector<Line> linesOf (const juce::GlyphArrangement& constLayout)
    {
        auto& layout = const_cast<juce::GlyphArrangement&> (constLayout);   // getGlyph is not const
        const juce::String fontName = *TxtLoader::getInstance()->getFont();
        std::vector<Line> lines;
        bool open = false;
        float baseline = 0.0f;

        for (int i = 0; i < layout.getNumGlyphs(); ++i)
        {
            const auto& glyph = layout.getGlyph (i);

            // A line ends when the baseline moves, or when a glyph lies left of the line's
            // leftmost visible glyph, as with separate texts at one height. Until a visible glyph
            // has set x it holds 1.0e9, so the next glyph always opens a new line: leading spaces
            // end up in blank lines of their own, which the second pass drops.
            if (! open || std::abs (glyph.getBaselineY() - baseline) > 0.01f || glyph.getLeft() < lines.back().x - 0.01f)
            {
                lines.push_back ({});
                open = true;
                baseline = glyph.getBaselineY();
                // Larger than any real position, so the first visible glyph's left edge wins the
                // jmin below.
                lines.back().x = 1.0e9f;
            }

            auto& line = lines.back();
            line.text << juce::String::charToString (glyph.getCharacter());
            // Whitespace joins the text but not the measurements, so a trailing space does not
            // move the right edge.
            if (! glyph.isWhitespace())
            {
                if (line.firstGlyph < 0)
                    line.firstGlyph = i;
                line.x = juce::jmin (line.x, glyph.getLeft());
                line.top = glyph.getTop();
                line.fontHeight = glyph.getBounds().getHeight();
                line.right = glyph.getRight();
            }
        }

        // The glyphs do not tell their style. The first visible glyph of a line is drawn again
        // in the bold and in the plain font of the language, and the line takes the style whose
        // ink it matches (bold strokes are heavier, in every script).
        std::vector<Line> visible;
        for (size_t i = 0; i < lines.size(); ++i)
        {
            auto& line = lines[i];
            // A blank line still has firstGlyph at -1, so it must be skipped before that index is
            // used.
            if (line.text.trim().isEmpty())
                continue;
            const auto& glyph = layout.getGlyph (line.firstGlyph);
            // Sums the alpha of every pixel the glyph covers. The margin of 2 keeps soft edges
            // inside the image, and the shifted origin brings the glyph into it: with bounds
            // starting at x = 50 the area starts at 48, and the glyph is drawn at 2.
            auto inkOf = [&] (const juce::PositionedGlyph& g)
            {
                const auto area = g.getBounds().getSmallestIntegerContainer().expanded (2);
                juce::Image image (juce::Image::SingleChannel, area.getWidth(), area.getHeight(), true);
                {
                    // The inner scope ends the graphics context before the pixels are read, so the
                    // drawing is complete by then.
                    juce::Graphics graphics (image);
                    graphics.setOrigin (-area.getPosition());
                    g.draw (graphics);
                }
                double ink = 0.0;
                for (int y = 0; y < image.getHeight(); ++y)
                    for (int x = 0; x < image.getWidth(); ++x)
                        ink += image.getPixelAt (x, y).getAlpha();
                return ink;
            };
            // Position, width and height are those of the laid-out glyph, so only the style can
            // make the ink differ.
            auto redrawn = [&] (int style)
            {
                // The font's own glyph for the character: glyph numbers are character codes in
                // some font back ends and indices into the font in others.
                const juce::Font font (fontName, line.fontHeight, style);
                juce::Array<int> glyphs;
                juce::Array<float> offsets;
                font.getGlyphPositions (juce::String::charToString (glyph.getCharacter()), glyphs, offsets);
                return juce::PositionedGlyph (font, glyph.getCharacter(), glyphs.isEmpty() ? 0 : glyphs.getFirst(),
                                              glyph.getLeft(), glyph.getBaselineY(),
                                              glyph.getRight() - glyph.getLeft(), false);
            };
            const double ink = inkOf (glyph);
            // The nearer ink sum wins. With 900 measured, 1000 for bold and 700 for plain, the
            // distances are 100 and 200, so the line is bold. A tie counts as plain.
            line.bold = std::abs (ink - inkOf (redrawn (juce::Font::bold))) < std::abs (ink - inkOf (redrawn (juce::Font::plain)));
            visible.push_back (line);
        }
        return visible;
    }

    // The result points into the caller's vector and is valid only while that vector lives
    // unchanged. Both sides are trimmed before they are compared.
    const Line* findLine (const std::vector<Line>& lines, const juce::String& prefix)
    {
        for (const auto& line : lines)
            if (line.text.trim().startsWith (prefix.trim()))
                return &line;
        return nullptr;
    }

    // For x = 20 this takes lines starting from 18.5 to 24, both ends included, and returns copies
    // in their original order.
    std::vector<Line> linesAt (const std::vector<Line>& lines, float x)
    {
        std::vector<Line> result;
        for (const auto& line : lines)
            if (line.x >= x - 1.5f && line.x <= x + 4.0f)
                result.push_back (line);
        return result;
    }

    juce::File writeUpdateFile (const juce::File& folder, UpdateFile kind)
    {
        UpdFileBuilder builder;
        builder.setSystemVersion (123);
        const bool flags[7] = { true, false, true, true, false, true, false };
        for (int i = 0; i < 7; ++i)
        {
            auto& image = builder.image (i);
            image.update = flags[i];
            image.version = (uint16_t) (0x0100 + i);
            juce::MemoryBlock data ((size_t) (100 + 37 * i));
            for (size_t b = 0; b < data.getSize(); ++b)
                data[b] = (char) ((b * 7 + (size_t) i * 31) & 0xff);
            image.data = data;
        }

        juce::MemoryBlock bytes = builder.build();
        if (kind == UpdateFile::rejected)
            bytes[bytes.getSize() - 1] = (char) (bytes[bytes.getSize() - 1] ^ 0x5a);   // breaks the last CRC

        folder.createDirectory();
        const juce::File file = folder.getChildFile ("KVX-520_UP.upd");
        file.replaceWithData (bytes.getData(), bytes.getSize());
        return file;
    }

    // A file the parser refuses gives an empty list, just like a file without flagged images. The
    // data is copied into memory blocks because the parser goes out of scope on return.
    std::vector<std::pair<int, juce::MemoryBlock>> flaggedImagesOf (const juce::File& updateFile)
    {
        UpdManager parser;
        std::vector<std::pair<int, juce::MemoryBlock>> images;
        if (parser.parseUpdFileAt (updateFile, (const unsigned char*) "KVX-520 ") == 0)
            return images;
        for (int i = 0; i < UpdManager::numberOfFirmware; ++i)
            if (auto* info = parser.getFirmwareInfo (i); info != nullptr && info->isUpdate)
                images.emplace_back ((int) info->cpuId, juce::MemoryBlock (info->data, (size_t) info->size));
        return images;
    }

    DefaultLook::DefaultLook()
    {
        // The toolkit keeps only a pointer to the look. Clearing the cache makes fonts find their
        // typefaces again through this look instead of reusing earlier ones.
        juce::LookAndFeel::setDefaultLookAndFeel (&look);
        juce::Typeface::clearTypefaceCache();
    }

    DefaultLook::~DefaultLook()
    {
        // Must happen while the look member still exists. The destructor body runs before members
        // are destroyed, so the toolkit is not left with a dangling pointer.
        juce::LookAndFeel::setDefaultLookAndFeel (nullptr);
        juce::Typeface::clearTypefaceCache();
    }

    Harness::Harness (const juce::String& emulatorOptions, UpdateFile file)
        : updateFile (writeUpdateFile (folder.getFile(), file)),
          emulator (emulatorOptions)
    {
        if (! emulator.isInstalled())
        {
            juce::String ignored;
            ControllerEmulator::install ("absent", ignored);   // no controller, rather than a real one
        }

        component = std::make_unique<MainComponent> (updateFile);
        component->onQuitRequested = [this] { ++quitRequests; };
        parent.setSize (426, 176);
        parent.addAndMakeVisible (component.get());
        component->setBounds (0, 0, 426, 176);
        pumpFor (20);   // the device link's arrival of a present controller
    }

    Harness::~Harness()
    {
        component.reset();   // before the emulator below it goes
    }

    void Harness::selectLanguage (int locale)
    {
        // Item IDs start at 1 because the toolkit keeps 0 for no selection, so locale 0 is ID 1.
        // The synchronous notification means the change handlers have run on return.
        component->getLangBox()->setSelectedId (locale + 1, juce::sendNotificationSync);
    }

    void Harness::click (juce::Button* button)
    {
        button->triggerClick();
        pumpFor (20);
    }

    juce::String Harness::text (int id)
    {
        return *TxtLoader::getInstance()->getString ((unsigned int) id);
    }
}
