/*
    The byte rules of well-formed UTF-8 (shortest forms only, no surrogates, nothing above
    U+10FFFF), from the table of well-formed byte sequences in the Unicode standard.
*/
#include "Utf8.h"

int Utf8::charLength (const unsigned char* s, size_t available)
{
    if (available == 0)
        return 0;
    const unsigned char c = s[0];
    if (c < 0x80)
        return 1;

    const int length = c >= 0xC2 && c <= 0xDF ? 2 : c >= 0xE0 && c <= 0xEF ? 3 : c >= 0xF0 && c <= 0xF4 ? 4 : 0;
    if (length == 0 || available < (size_t) length)
        return 0;
    for (int i = 1; i < length; ++i)
        if ((s[i] & 0xC0) != 0x80)
            return 0;

    // The second byte's narrower ranges: no overlong three- or four-byte forms, no surrogates
    // (U+D800 to U+DFFF), nothing beyond U+10FFFF.
    if ((c == 0xE0 && s[1] < 0xA0) || (c == 0xED && s[1] >= 0xA0)
        || (c == 0xF0 && s[1] < 0x90) || (c == 0xF4 && s[1] >= 0x90))
        return 0;

    return length;
}

bool Utf8::isControl (const unsigned char* s, int charLength)
{
    if (charLength == 1)
        return s[0] < 0x20 || s[0] == 0x7F;
    return charLength == 2 && s[0] == 0xC2 && s[1] < 0xA0;   // U+0080 to U+009F
}
