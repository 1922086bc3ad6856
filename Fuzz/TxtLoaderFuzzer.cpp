/*
    libFuzzer target for the text resource parser. Every input is parsed as a resource for each
    section selector and its lines are read as entries; the results are checked against what the
    format promises (never more entries than asked for, no entry longer than a line can be, every
    entry well-formed UTF-8), so that a wrong answer fails as loudly as a bad read. The first four
    lines also go through the start-up language's reading of the locale variables.
*/
#include "PreferredLanguages.h"
#include "TxtLoader.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace
{
    void require (bool condition, const char* what)
    {
        if (! condition)
        {
            std::fprintf (stderr, "text resource fuzzer: broken promise: %s\n", what);
            std::abort();
        }
    }
}

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    if (size > (1u << 20))
        return 0;

    static TxtLoader* loader = TxtLoader::getInstance();
    static const juce::String untouched ("\x01untouched");

    // A resource is its bytes and a NUL the length does not count, like the built-in ones; the
    // buffer is exactly that large so that any read beyond it is caught.
    std::vector<char> text (data, data + size);
    text.push_back (0);
    const char* pointer = text.data();
    const int length = (int) size;

    const int maximum = size > 0 ? 1 + data[0] % 24 : 24;

    for (FlgTable section : { FLG_NONE, FLG_FONT_MAC, FLG_LANG, FLG_STR })
    {
        juce::String destination[25];
        for (auto& s : destination)
            s = untouched;

        loader->Load (&pointer, &length, section, destination, maximum);

        for (int i = 0; i < 25; ++i)
        {
            if (i >= maximum)
                require (destination[i] == untouched, "an entry beyond the maximum was written");
            else if (destination[i] != untouched)
            {
                // At most a line less its quote; a repaired byte grows to three.
                require (destination[i].getNumBytesAsUTF8() <= 3 * ((size_t) TxtLoader::lineBufferSize - 2),
                         "an entry is longer than a line can hold");
                require (juce::CharPointer_UTF8::isValidString (destination[i].toRawUTF8(), 1 << 30),
                         "an entry is not well-formed UTF-8");
                juce::StringArray words;
                words.addTokens (destination[i], " %", "\"");   // what the window's layout does with texts
            }
        }
    }

    // Read on the whole input as one line: its output never outgrows the line.
    std::vector<char> output (size + 1, 'X');
    TxtLoader::Read (text.data(), output.data());
    require (std::strlen (output.data()) <= std::strlen (text.data()), "an entry outgrew its line");

    // The first four lines as the four locale variables, handed over as the environment would.
    std::vector<std::string> lines (4);
    for (size_t i = 0, line = 0; i < size && line < 4; ++i)
    {
        if (data[i] == '\n')
            ++line;
        else if (data[i] != 0)
            lines[line] += (char) data[i];
    }
    PreferredLanguages::Environment environment;
    environment.language = lines[0].c_str();
    environment.lcAll = lines[1].c_str();
    environment.lcMessages = lines[2].c_str();
    environment.lang = lines[3].c_str();
    const auto identifiers = PreferredLanguages::fromEnvironment (environment);
    for (const auto& identifier : identifiers)
    {
        require (identifier.isNotEmpty(), "an empty identifier was offered");
        require (identifier.length() <= (int) size + 5, "an identifier outgrew its locale name");
    }
    require (TxtLoader::matchLocale (identifiers) < TxtLoader::numLocales, "a locale index out of range");
    return 0;
}
