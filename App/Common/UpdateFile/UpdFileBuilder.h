/*
    Writes well-formed update files: the pack tool, the sample file, the tests, the benchmarks
    and the fuzz seeds all build their files here, so there is one writer for the one parser.
*/
#pragma once

#include <juce_core/juce_core.h>
#include <array>
#include <cstdint>

class UpdFileBuilder
{
public:
    struct Image
    {
        juce::MemoryBlock data;
        uint16_t version = 0x0100;   // written as four capital hexadecimal digits
        bool update = true;          // written as 'Y', else 'N'
    };

    UpdFileBuilder();

    /** 0 to 999, written as three decimal digits. */
    void setSystemVersion (int version);
    /** The three raw header bytes at offset 20, for files the parser should reject or accept oddly. */
    void setSystemVersionBytes (const char digits[3]);

    Image& image (int index) { return m_images[(size_t) juce::jlimit (0, 6, index)]; }
    const Image& image (int index) const { return m_images[(size_t) juce::jlimit (0, 6, index)]; }

    juce::MemoryBlock build() const;

    /** Offsets of each record inside what build() returns. */
    int64_t recordOffset (int index) const;

    static constexpr int numberOfImages = 7;

private:
    char m_systemVersion[3];
    std::array<Image, numberOfImages> m_images;
};
