/*
    The one rule by which the updater takes an update file, and the one line that says why a
    file fails it. The worker, kvx-update, the window and kvx-upd all judge a file through it,
    so they can never disagree about a file or word the same rejection differently.
*/
#pragma once

#include "UpdManager.h"

#include <juce_core/juce_core.h>

class UpdFileVerdict
{
public:
    /** Judges the file the parser has just parsed: it is accepted when the parse succeeded (a
        failure of none) and the system version is positive. */
    static UpdFileVerdict of (const UpdManager& parser);

    /** The same on the parse's own parts, for a caller that holds them apart. */
    static UpdFileVerdict of (const UpdParseReport& parse, int systemVersion);

    bool isAccepted() const { return m_accepted; }

    /** Why the file is not accepted, in one line ("record 2 (BOOT): CRC stored …", "system
        version 000 is not positive"); empty when it is. */
    const juce::String& getReason() const { return m_reason; }

    /** The check the file failed as a short machine code ("cannot-open", "too-large",
        "truncated", "model-name", "crc-mismatch", "no-image-data", "system-version"); "" when
        it is accepted. */
    const char* getCode() const { return m_code; }

private:
    bool m_accepted = false;
    juce::String m_reason;
    const char* m_code = "";
};
