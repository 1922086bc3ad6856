/*
    Built-in typefaces on Windows. The toolkit's GDI typefaces find their font by name and ask
    for the weight their style names: loaded straight from memory they carry no style, so GDI
    was asked for a plain face under the file's name, and took whichever face of that family it
    liked, often an installed one. Each built-in face has a family name of its own
    (MakeFontSubsets.py); it is added to this process's fonts, and the typeface asks for that
    name in the face's own weight, so that only this very face can answer.
*/
#include "EmbeddedTypeface.h"

#include <windows.h>

namespace
{
    /** Whether GDI, asked for `name`, selects a face of that very name. */
    bool gdiSelects (const juce::String& name, bool bold)
    {
        LOGFONTW request = {};
        request.lfHeight = -64;
        request.lfWeight = bold ? FW_BOLD : FW_NORMAL;
        request.lfCharSet = DEFAULT_CHARSET;
        request.lfOutPrecision = OUT_OUTLINE_PRECIS;
        name.copyToUTF16 (request.lfFaceName, sizeof (request.lfFaceName));

        bool same = false;
        if (HDC dc = CreateCompatibleDC (nullptr))
        {
            if (HFONT font = CreateFontIndirectW (&request))
            {
                const HGDIOBJ previous = SelectObject (dc, font);
                WCHAR selected[LF_FACESIZE] = {};
                if (GetTextFaceW (dc, LF_FACESIZE, selected) > 0)
                    same = name.equalsIgnoreCase (juce::String (selected));
                SelectObject (dc, previous);
                DeleteObject (font);
            }
            DeleteDC (dc);
        }
        return same;
    }
}

juce::Typeface::Ptr loadEmbeddedTypeface (const EmbeddedFont& font)
{
    // Private to this process; kept until it ends, as the typefaces are.
    DWORD installed = 0;
    const HANDLE added = AddFontMemResourceEx (const_cast<char*> (font.data), (DWORD) font.size, nullptr, &installed);

    const juce::String name = juce::String::fromUTF8 (font.faceName);
    if (added != nullptr && installed > 0 && gdiSelects (name, font.bold))
        return juce::Typeface::createSystemTypefaceFor (juce::Font (name, font.bold ? "Bold" : "Regular", 16.0f));

    // Should the system refuse the font, the toolkit's own loading still draws its glyphs.
    return juce::Typeface::createSystemTypefaceFor (font.data, (size_t) font.size);
}
