/*
    The one rule by which the updater takes an update file, and the one line that says why a
    file fails it. The worker, kvx-update, the window and kvx-upd all judge a file through it,
    so they can never disagree about a file or word the same rejection differently.
*/
#pragma once

#include "UpdManager.h"

#include <juce_core/juce_core.h>

#include <cstdint>

class UpdFileVerdict
{
public:
    /** Judges the file the parser has just parsed: it is accepted when the parse succeeded (a
        failure of none), the system version is positive, and every image and the images' total
        fit the transfer's 24-bit size fields. */
    static UpdFileVerdict of (const UpdManager& parser);

    bool isAccepted() const { return m_accepted; }

    /** Why the file is not accepted, in one line ("record 2 (BOOT): CRC stored …", "system
        version 000 is not positive"); empty when it is. */
    const juce::String& getReason() const { return m_reason; }

    /** The check the file failed as a short machine code ("cannot-open", "too-large",
        "truncated", "model-name", "crc-mismatch", "no-image-data", "system-version",
        "transfer-size"); "" when it is accepted. */
    const char* getCode() const { return m_code; }

    /** The largest size the transfer can announce: the start command carries the images' sizes
        and their total, and each block announcement its image's size, in 24 bits. */
    static constexpr int64_t maxTransferableSize = 0xFFFFFF;

    /** The reason for an image too large for the transfer, or empty when it fits. */
    static juce::String imageSizeReason (int index, const juce::String& cpu, int64_t size);

private:
    bool m_accepted = false;
    juce::String m_reason;
    const char* m_code = "";
};
