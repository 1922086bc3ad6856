/*
    The text loader: the one process-wide owner of every text the user reads. It reads the font
    and language names from the built-in language resource once, picks the start-up language
    from the user's preferred languages and hands out the current language's strings by text ID.
*/
#pragma once

#include "LocaleIndex.h"

#include <juce_core/juce_core.h>
#include <cstdint>

/** Which section of a text resource a Load call takes its entries from. Value 1 is not used. */
enum FlgTable
{
    FLG_NONE = 0,       // lines outside any known section; never requested by the loader itself
    FLG_FONT_MAC = 2,   // ":FONT_MAC", the macOS font name of each language
    FLG_LANG = 3,       // ":LANG", each language's name written in that language
    FLG_STR = 4         // ":STR", the user-interface strings by text ID
};

class TxtLoader
{
public:
    /** Number of built-in languages (locale indexes 0 to 11). */
    static constexpr unsigned int numLocales = Locale::count;
    /** Number of strings in a language resource (text IDs 0 to 23). */
    static constexpr unsigned int numStrings = 24;
    /** Size of the line and entry buffers; a line holds at most lineBufferSize - 1 bytes. */
    static constexpr int lineBufferSize = 2048;

    //==============================================================================
    /** Creates the instance if there is none and makes the start-up language current. */
    static void createInstance();
    /** The instance, created on first use. */
    static TxtLoader* getInstance();
    /** The instance, or null when there is none; never creates one. */
    static TxtLoader* findInstance();
    /** Deletes the instance; a later getInstance() creates a fresh one. */
    static void releaseInstance();

    virtual ~TxtLoader();

    //==============================================================================
    /** Parses one resource (the addresses of its text and length variables) and stores the
        entries of the selected section into destination[0 .. maximum-1]; elements beyond the
        entries found keep what they held. */
    void Load (const char* const* text, const int* length, FlgTable section,
               juce::String* destination, int maximum);

    /** The same for the language resource of a locale index; an index of 12 or more loads nothing. */
    void Load (unsigned int index, FlgTable section, juce::String* destination, int maximum);

    /** Copies the entry of one NUL-terminated line into output, unescaped and NUL-terminated.
        The entry starts after the line's first double quote (a line without one gives an empty
        entry) and ends at the next unescaped double quote or the end of the line. The output is
        never longer than the line, so a buffer as large as the line's buffer always suffices. */
    static void Read (const char* line, char* output);

    /** Marks every language available and returns the start-up locale index. */
    unsigned int chkLocale();

    /** The locale index for a list of preferred locale identifiers, most preferred first:
        the first identifier that begins (ignoring case) with one of the locale codes gives that
        code's index, the lowest index winning within one identifier; 0 (English) if none does.
        Only the first 15 characters of an identifier take part. */
    static unsigned int matchLocale (const juce::StringArray& preferredIdentifiers);

    /** Makes a locale index current and loads its strings; the current index or one of 12 or
        more changes nothing. */
    void setLocale (unsigned int index);
    /** The current locale index; 0xFFFFFFFF before the first setLocale. */
    unsigned int getLocale() const;
    /** Whether a locale index may be offered to the user; false for 12 or more. */
    bool isLocale (unsigned int index) const;

    /** The current language's string of a text ID; the empty string for 24 and above. */
    juce::String* getString (unsigned int id);
    /** The macOS font name of the current language; the empty string before a language is set. */
    juce::String* getFont();
    /** The macOS font name of a locale index; the empty string for 12 and above. */
    juce::String* getFont (unsigned int index);
    /** The name of a locale index in its own language; the empty string for 12 and above. */
    juce::String* getLang (unsigned int index);

private:
    TxtLoader();

    uint32_t m_locale;
    juce::String m_empty;
    bool m_available[numLocales];
    juce::String m_fonts[numLocales];
    juce::String m_langs[numLocales];
    juce::String m_strings[numStrings];

    static TxtLoader* m_pinstance;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (TxtLoader)
};
