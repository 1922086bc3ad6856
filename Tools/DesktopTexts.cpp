/*
    kvx-desktop-texts (build tool, not installed): fills the desktop entry and the AppStream
    metainfo with the window's name and description in every built-in language, and the Windows
    installer with the Start-menu entry's name, read from the built-in text resources by the
    program's own text loader, so that no text is typed twice.

        kvx-desktop-texts desktop|metainfo|nsis TEMPLATE OUTPUT

    The template's line "@LOCALISED_TEXTS@" is replaced by the localised lines.
*/
#include "Table.h"
#include "TxtLoader.h"

#include <juce_core/juce_core.h>

#include <cstdio>
#include <map>

namespace
{
    // Text IDs of the built-in texts that name and describe the program.
    constexpr unsigned int modelNameId = 1;        // "KVX-520"
    constexpr unsigned int programNameId = 3;      // "Updater Program"
    constexpr unsigned int descriptionId = 12;     // "Updates the version of your %s firmware."

    struct Texts
    {
        juce::String name, comment;
    };

    Texts textsOf (unsigned int locale)
    {
        juce::String strings[TxtLoader::numStrings];
        TxtLoader::getInstance()->Load (locale, FLG_STR, strings, (int) TxtLoader::numStrings);
        const auto model = strings[modelNameId];
        auto oneLine = [] (juce::String s) { return s.replace ("\n", " ").trim(); };
        return { oneLine (model + " " + strings[programNameId]),
                 oneLine (strings[descriptionId].replace ("%s", model)) };
    }

    /** The locale name desktop entries and AppStream use: zh-Hans and zh-Hant are spelt by region. */
    juce::String localeName (unsigned int locale)
    {
        const auto code = langList[locale].m_code;
        if (code == "zh-Hans") return "zh_CN";
        if (code == "zh-Hant") return "zh_TW";
        return code;
    }

    juce::String xmlEscaped (const juce::String& s)
    {
        return s.replace ("&", "&amp;").replace ("<", "&lt;").replace (">", "&gt;").replace ("\"", "&quot;");
    }

    /** AppStream wants a summary without a closing full stop. */
    juce::String summaryOf (juce::String s)
    {
        while (s.endsWithChar ('.') || s.endsWith (juce::String (juce::CharPointer_UTF8 ("\xe3\x80\x82"))))
            s = s.dropLastCharacters (1);
        return s;
    }

    juce::String desktopLines()
    {
        juce::StringArray names, comments;
        for (unsigned int i = 0; i < TxtLoader::numLocales; ++i)
        {
            const auto t = textsOf (i);
            const auto key = i == 0 ? juce::String() : "[" + localeName (i) + "]";
            names.add ("Name" + key + "=" + t.name);
            comments.add ("Comment" + key + "=" + t.comment);
        }
        return names.joinIntoString ("\n") + "\n" + comments.joinIntoString ("\n");
    }

    juce::String metainfoLines()
    {
        juce::StringArray names, summaries;
        for (unsigned int i = 0; i < TxtLoader::numLocales; ++i)
        {
            const auto t = textsOf (i);
            const auto lang = i == 0 ? juce::String() : " xml:lang=\"" + localeName (i) + "\"";
            names.add ("  <name" + lang + ">" + xmlEscaped (t.name) + "</name>");
            summaries.add ("  <summary" + lang + ">" + xmlEscaped (summaryOf (t.comment)) + "</summary>");
        }
        return names.joinIntoString ("\n") + "\n" + summaries.joinIntoString ("\n");
    }

    /** The installer's language for each locale code (NSIS's names of its language files). */
    juce::String nsisLanguage (const juce::String& code)
    {
        static const std::map<juce::String, juce::String> names {
            { "en", "ENGLISH" }, { "fr", "FRENCH" }, { "de", "GERMAN" }, { "es", "SPANISH" },
            { "it", "ITALIAN" }, { "nl", "DUTCH" }, { "ru", "RUSSIAN" }, { "pt", "PORTUGUESE" },
            { "zh-Hans", "SIMPCHINESE" }, { "zh-Hant", "TRADCHINESE" }, { "ko", "KOREAN" }, { "ja", "JAPANESE" } };
        const auto found = names.find (code);
        return found != names.end() ? found->second : juce::String();
    }

    /** A name that can be a file name (the shortcut's) and sits in an NSIS string. */
    juce::String shortcutName (const juce::String& name)
    {
        return name.removeCharacters ("\\/:*?\"<>|").replace ("$", "$$").trim();
    }

    juce::String nsisLines()
    {
        juce::StringArray lines;
        for (unsigned int i = 0; i < TxtLoader::numLocales; ++i)
            lines.add ("LangString SHORTCUT_NAME ${LANG_" + nsisLanguage (langList[i].m_code) + "} \""
                       + shortcutName (textsOf (i).name) + "\"");
        return lines.joinIntoString ("\n");
    }

    int fail (const juce::String& text)
    {
        std::fprintf (stderr, "kvx-desktop-texts: %s\n", text.toRawUTF8());
        return 1;
    }
}

int main (int argc, char** argv)
{
    const juce::String kind (argc == 4 ? argv[1] : "");
    if (kind != "desktop" && kind != "metainfo" && kind != "nsis")
        return fail ("usage: kvx-desktop-texts desktop|metainfo|nsis TEMPLATE OUTPUT");

    const juce::File templateFile (juce::File::getCurrentWorkingDirectory().getChildFile (argv[2]));
    const juce::File output (juce::File::getCurrentWorkingDirectory().getChildFile (argv[3]));
    const auto text = templateFile.loadFileAsString();
    const juce::String marker ("@LOCALISED_TEXTS@");
    if (! text.contains (marker))
        return fail (templateFile.getFullPathName() + " has no line " + marker);

    for (unsigned int i = 0; i < TxtLoader::numLocales; ++i)
    {
        const auto t = textsOf (i);
        if (t.name.isEmpty() || t.comment.isEmpty() || t.comment.contains ("%"))
            return fail ("the texts of locale " + langList[i].m_code + " lack the program's name or description");
        if (kind == "nsis" && (nsisLanguage (langList[i].m_code).isEmpty() || shortcutName (t.name).isEmpty()))
            return fail ("locale " + langList[i].m_code + " has no installer language or no name for its shortcut");
    }

    const auto lines = kind == "desktop" ? desktopLines() : kind == "metainfo" ? metainfoLines() : nsisLines();
    const auto result = text.replace (marker, lines);
    TxtLoader::releaseInstance();

    // Written beside the output and moved over it, so that a failed write leaves no half file.
    const auto temporary = output.getSiblingFile (output.getFileName() + ".part");
    if (! temporary.replaceWithText (result, false, false, "\n") || ! temporary.moveFileTo (output))
    {
        temporary.deleteFile();
        return fail ("cannot write " + output.getFullPathName());
    }
    return 0;
}
