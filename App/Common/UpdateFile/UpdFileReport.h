/*
    What the updater would make of an update file, in a form a person or a script can read:
    the verdict, the reason for a rejection and the image table, as text or as one JSON object.
    kvx-upd prints it and the parser's fuzz target exercises exactly the same code.
*/
#pragma once

#include "UpdManager.h"

#include <juce_core/juce_core.h>
#include <cstdint>
#include <vector>

class UpdFileReport
{
public:
    /** One image record as the parser read it. */
    struct Image
    {
        int index = 0;          // position 0 to 6 in the file
        int cpuId = 0;
        juce::String cpu;       // "USB", "DSP", …
        int version = 0;        // the four hexadecimal digits' value
        int64_t size = 0;
        int crc = 0;            // computed over the data
        bool update = false;    // flagged "Y"
    };

    /** The model string the updater expects in every record (only its first 7 bytes count). */
    static const unsigned char* expectedModel();

    /** Parses the file at any path, as the updater would parse its own. */
    static UpdFileReport fromFile (const juce::File& file);

    /** Parses bytes already in memory. */
    static UpdFileReport fromData (const void* bytes, size_t length);

    /** Reads the verdict out of a parser that has just parsed a file (result is what it returned). */
    static UpdFileReport fromParser (UpdManager& parser, int result);

    //==============================================================================
    /** What the updater accepts: the parse succeeded and the system version is positive. */
    bool isAccepted() const { return m_accepted; }

    /** Why the file is not accepted, in one line; empty when it is. */
    const juce::String& getReason() const { return m_reason; }

    /** True when the file could not be opened as a regular file: there is nothing to show, and
        the reason says only that. */
    bool couldNotOpen() const { return m_couldNotOpen; }

    /** False when the file was too short (or unreadable) to hold a system version. */
    bool hasSystemVersion() const { return m_hasSystemVersion; }
    int getSystemVersion() const { return m_systemVersion; }

    /** The seven records when every record was read, else empty. */
    const std::vector<Image>& getImages() const { return m_images; }

    /** What else is wrong with the file beyond its reason, one line each: images too large for
        the transfer's 24-bit size fields that the reason does not name. */
    const juce::StringArray& getWarnings() const { return m_warnings; }

    //==============================================================================
    /** Exactly one JSON object on one line, without a trailing newline:
        {"accepted": …, "reason": …, "systemVersion": …, "images": [ … ], "warnings": [ … ]}. */
    juce::String toJson() const;

    /** The listing for a person: system version, one line per image, the verdict. */
    juce::String toText() const;

    /** 215 as "2.15"; values outside 0 to 999 as the plain number. */
    static juce::String formatVersion (int version);

    /** A JSON string literal, quotes included, with every control character escaped. */
    static juce::String jsonQuote (const juce::String& text);

private:
    bool m_accepted = false;
    bool m_couldNotOpen = false;
    juce::String m_reason;
    bool m_hasSystemVersion = false;
    int m_systemVersion = 0;
    std::vector<Image> m_images;
    juce::StringArray m_warnings;
};
