/*
    The verdict on a parsed update file. A parse that fails says why itself; one that succeeds
    is still refused without a positive system version, the version the controller is updated to.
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
}

UpdFileVerdict UpdFileVerdict::of (const UpdManager& parser)
{
    return of (parser.getParseReport(), parser.getSystemVersion());
}

UpdFileVerdict UpdFileVerdict::of (const UpdParseReport& parse, int systemVersion)
{
    UpdFileVerdict verdict;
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
    else
    {
        verdict.m_accepted = true;
    }
    return verdict;
}
