/*
    The text loader: parses the sectioned text resources in place, line by line, and keeps the
    fonts, language names and current strings that the user interface asks for.
*/
#include "TxtLoader.h"

#include "Binary.h"
#include "PreferredLanguages.h"
#include "Table.h"
#include "Utf8.h"

#include <cstring>
#include <string>

TxtLoader* TxtLoader::m_pinstance = nullptr;

namespace
{
    /** Cuts a UTF-8 text of `length` bytes back to the last complete character, so that a line
        shortened to the buffer never hands the string class half a character. */
    size_t completeUtf8Length (const char* text, size_t length)
    {
        size_t start = length;
        int continuation = 0;

        while (start > 0 && continuation < 4 && (static_cast<unsigned char> (text[start - 1]) & 0xC0) == 0x80)
        {
            --start;
            ++continuation;
        }

        if (start == 0)
            return length;

        const auto lead = static_cast<unsigned char> (text[start - 1]);
        const int needed = lead >= 0xF0 ? 3 : lead >= 0xE0 ? 2 : lead >= 0xC0 ? 1 : 0;

        if (needed == 0)
            return length;   // plain ASCII before the continuation bytes: nothing was cut

        return continuation >= needed ? length : start - 1;
    }

    /** An entry as a string. The toolkit's string class assumes well-formed UTF-8 (some of its
        operations misbehave on anything else), so each byte that does not begin a well-formed
        character becomes U+FFFD; the built-in resources never need this. */
    juce::String entryToString (const char* entry)
    {
        auto* s = reinterpret_cast<const unsigned char*> (entry);
        const size_t end = std::strlen (entry);
        size_t i = 0;
        int n;

        while (i < end && (n = Utf8::charLength (s + i, end - i)) > 0)
            i += (size_t) n;

        if (i == end)
            return juce::String::fromUTF8 (entry, (int) i);

        std::string repaired (entry, i);
        while (i < end)
        {
            n = Utf8::charLength (s + i, end - i);
            if (n > 0)
            {
                repaired.append (entry + i, (size_t) n);
                i += (size_t) n;
            }
            else
            {
                repaired += "\xEF\xBF\xBD";
                ++i;
            }
        }

        return juce::String::fromUTF8 (repaired.c_str(), (int) repaired.size());
    }
}

//==============================================================================
TxtLoader::TxtLoader()
    : m_locale (0xFFFFFFFFu)
{
    for (auto& available : m_available)
        available = false;

    Load (&language_txt_pointer, &language_txt_length, FLG_FONT_MAC, m_fonts, (int) numLocales);
    Load (&language_txt_pointer, &language_txt_length, FLG_LANG, m_langs, (int) numLocales);
}

TxtLoader::~TxtLoader() = default;

void TxtLoader::createInstance()
{
    if (m_pinstance != nullptr)
        return;

    m_pinstance = new TxtLoader();
    m_pinstance->setLocale (m_pinstance->chkLocale());
}

TxtLoader* TxtLoader::getInstance()
{
    if (m_pinstance == nullptr)
        createInstance();

    return m_pinstance;
}

TxtLoader* TxtLoader::findInstance()
{
    return m_pinstance;
}

void TxtLoader::releaseInstance()
{
    delete m_pinstance;
    m_pinstance = nullptr;
}

//==============================================================================
void TxtLoader::Load (const char* const* text, const int* length, FlgTable section,
                      juce::String* destination, int maximum)
{
    if (text == nullptr || length == nullptr || *text == nullptr || *length < 0 || destination == nullptr)
        return;

    const char* p = *text;
    const char* const end = p + *length;
    FlgTable current = FLG_NONE;
    int count = 0;
    char line[lineBufferSize];
    char entry[lineBufferSize];

    // A line never runs past a NUL: the text is read as its NUL-terminated pieces, each split at
    // its CRs and LFs, and nothing at or beyond `end` is read. The next NUL, CR and LF at or after
    // p are remembered (a piece's end when there is none) and searched again only once p has
    // passed them, which keeps a long text with one kind of line end linear.
    const char* pieceEnd = nullptr;
    const char* nextCr = nullptr;
    const char* nextLf = nullptr;

    auto find = [] (const char* from, const char* to, char c)
    {
        auto* found = static_cast<const char*> (std::memchr (from, c, (size_t) (to - from)));
        return found != nullptr ? found : to;
    };

    while (p <= end)
    {
        if (pieceEnd == nullptr || pieceEnd < p)
            pieceEnd = find (p, end, 0);
        if (nextCr == nullptr || nextCr < p)
            nextCr = find (p, pieceEnd, '\r');
        if (nextLf == nullptr || nextLf < p)
            nextLf = find (p, pieceEnd, '\n');

        // CR LF, a lone LF and a lone CR each end a line. (Taking the later of the first CR and the
        // first LF, less one byte, splits texts with one kind of line end the same way, but
        // swallows every line before the first CR LF of an LF text into one.)
        const char* lineEnd = std::min (nextCr, nextLf);
        const char* content = p;
        size_t contentLength = (size_t) (lineEnd - p);
        p = lineEnd + 1;
        if (lineEnd == nextCr && p < pieceEnd && *p == '\n')
            ++p;

        // A longer line than the buffer holds keeps its first bytes, cut at a character boundary.
        if (contentLength > (size_t) lineBufferSize - 1)
            contentLength = completeUtf8Length (content, (size_t) lineBufferSize - 1);

        std::memcpy (line, content, contentLength);
        line[contentLength] = 0;

        if (contentLength == 0 || line[0] == '\r' || line[0] == '\n' || line[0] == '#')
            continue;

        if (line[0] == ':')
        {
            if (std::strstr (line, "EOF") != nullptr)
                break;

            if (std::strstr (line, "FONT_MAC") != nullptr)
                current = FLG_FONT_MAC;
            else if (std::strstr (line, "LANG") != nullptr)
                current = FLG_LANG;
            else if (std::strstr (line, "STR") != nullptr)
                current = FLG_STR;
            else
                current = FLG_NONE;

            continue;
        }

        if (current != section || count >= maximum)
            continue;

        Read (line, entry);
        destination[count++] = entryToString (entry);
    }
}

void TxtLoader::Load (unsigned int index, FlgTable section, juce::String* destination, int maximum)
{
    if (index >= numLocales)
        return;

    Load (ptextList[index].pointer, ptextList[index].length, section, destination, maximum);
}

void TxtLoader::Read (const char* line, char* output)
{
    const char* q = std::strchr (line, '"');

    if (q == nullptr)
    {
        // Not an entry at all, but it keeps its text ID so that the entries after it stay in place.
        *output = 0;
        return;
    }

    ++q;

    while (*q != 0 && *q != '"')
    {
        if (*q == '\\')
        {
            switch (q[1])
            {
                case 'r':  *output++ = '\r'; q += 2; continue;
                case 'n':  *output++ = '\n'; q += 2; continue;
                case 't':  *output++ = '\t'; q += 2; continue;
                case '"':  *output++ = '"';  q += 2; continue;
                case '\\': *output++ = '\\'; q += 2; continue;
                default:   break;   // the backslash stays; the next character is read normally
            }
        }

        *output++ = *q++;
    }

    *output = 0;
}

//==============================================================================
unsigned int TxtLoader::chkLocale()
{
    for (auto& available : m_available)
        available = true;

    return matchLocale (PreferredLanguages::get());
}

unsigned int TxtLoader::matchLocale (const juce::StringArray& preferredIdentifiers)
{
    for (const auto& full : preferredIdentifiers)
    {
        // The identifier is compared as it would fit a 16-byte buffer: its first 15 characters.
        const auto identifier = full.substring (0, 15);

        for (unsigned int i = 0; i < numLocales; ++i)
            if (identifier.startsWithIgnoreCase (plangList[i].m_code))
                return i;
    }

    return 0;
}

void TxtLoader::setLocale (unsigned int index)
{
    if (index == m_locale || index >= numLocales)
        return;

    m_locale = index;
    Load (index, FLG_STR, m_strings, (int) numStrings);
}

unsigned int TxtLoader::getLocale() const
{
    return m_locale;
}

bool TxtLoader::isLocale (unsigned int index) const
{
    return index < numLocales && m_available[index];
}

//==============================================================================
juce::String* TxtLoader::getString (unsigned int id)
{
    return id < numStrings ? &m_strings[id] : &m_empty;
}

juce::String* TxtLoader::getFont()
{
    return m_locale < numLocales ? &m_fonts[m_locale] : &m_empty;
}

juce::String* TxtLoader::getFont (unsigned int index)
{
    return index < numLocales ? &m_fonts[index] : &m_empty;
}

juce::String* TxtLoader::getLang (unsigned int index)
{
    return index < numLocales ? &m_langs[index] : &m_empty;
}
