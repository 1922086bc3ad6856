/*
    Well-formed UTF-8, checked one character at a time: the text loader repairs what fails it,
    the emulator's option parser refuses it.
*/
#pragma once

#include <cstddef>

struct Utf8
{
    /** The length (1 to 4) of the well-formed UTF-8 character at s, of which at most `available`
        bytes may be read, or 0 when it is not one: a stray continuation byte, a missing or cut
        continuation, an overlong form, a surrogate or a code point beyond U+10FFFF. */
    static int charLength (const unsigned char* s, size_t available);

    /** True when the character at s (charLength bytes) is a control code: C0, DEL or C1. */
    static bool isControl (const unsigned char* s, int charLength);
};
