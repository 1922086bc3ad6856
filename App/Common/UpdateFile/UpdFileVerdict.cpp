/*
    The verdict on a parsed update file. A parse that fails says why itself; one that succeeds
    is still refused without a positive system version, the version the controller is updated to,
    or with a size the transfer cannot announce: the controller would be told a wrapped size, and
    the update would fail only after the controller had been switched into its update mode.
*/
#include "UpdFileVerdict.h"

namespace
{
    const char* codeOf (UpdParseReport::Failure failure)
    {
        switch (failure)
        {
            case UpdParseReport::none:            return "";
            case UpdParseReport::cannotOpen:      return "cannot-open";
            case UpdParseReport::tooLarge:        return "too-large";
            case UpdParseReport::truncatedHeader:
            case UpdParseReport::truncatedRecord:
            case UpdParseReport::truncatedData:   return "truncated";
            case UpdParseReport::modelName:       return "model-name";
            case UpdParseReport::crcMismatch:     return "crc-mismatch";
            case UpdParseReport::noImageData:     return "no-image-data";
        }
        return "rejected";
    }

    juce::String sizeLimitText()
    {
        return "the transfer announces sizes in 24 bits (at most "
               + juce::String ((juce::int64) UpdFileVerdict::maxTransferableSize) + " bytes)";
    }

    /** The first size the transfer cannot carry, as a reason; empty when all fit. */
    juce::String sizeReason (const UpdManager& parser)
    {
        int64_t total = 0;
        for (int i = 0; i < parser.getNumberOfFirmware(); ++i)
        {
            const auto* info = parser.getFirmwareInfo (i);
            const auto reason = UpdFileVerdict::imageSizeReason (i, UpdManager::getCpuName (info->cpuId), info->size);
            if (reason.isNotEmpty())
                return reason;
            total += info->size;
        }
        if (total > UpdFileVerdict::maxTransferableSize)
            return "the images add up to " + juce::String ((juce::int64) total) + " bytes, and " + sizeLimitText();
        return {};
    }
}

UpdFileVerdict UpdFileVerdict::of (const UpdManager& parser)
{
    UpdFileVerdict verdict;
    const auto& parse = parser.getParseReport();
    const int systemVersion = parser.getSystemVersion();
    if (parse.failure != UpdParseReport::none)
    {
        verdict.m_reason = parse.describe();
        verdict.m_code = codeOf (parse.failure);
    }
    else if (systemVersion <= 0)
    {
        // Three digits as the version is written in the file's header; a negative one as it is.
        const auto digits = systemVersion == 0 ? juce::String ("000") : juce::String (systemVersion);
        verdict.m_reason = "system version " + digits + " is not positive";
        verdict.m_code = "system-version";
    }
    else if (const auto tooLarge = sizeReason (parser); tooLarge.isNotEmpty())
    {
        verdict.m_reason = tooLarge;
        verdict.m_code = "transfer-size";
    }
    else
    {
        verdict.m_accepted = true;
    }
    return verdict;
}

juce::String UpdFileVerdict::imageSizeReason (int index, const juce::String& cpu, int64_t size)
{
    if (size <= maxTransferableSize)
        return {};
    return "image " + juce::String (index) + " (" + cpu + ") is " + juce::String ((juce::int64) size)
           + " bytes, and " + sizeLimitText();
}
