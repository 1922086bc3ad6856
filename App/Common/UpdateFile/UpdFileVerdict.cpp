/*
    The verdict on a parsed update file. A parse that fails says why itself; one that succeeds
    is still refused without a positive system version, the version the controller is updated to.
*/
#include "UpdFileVerdict.h"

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
    }
    else if (systemVersion <= 0)
    {
        // Three digits as the version is written in the file's header; a negative one as it is.
        const auto digits = systemVersion == 0 ? juce::String ("000") : juce::String (systemVersion);
        verdict.m_reason = "system version " + digits + " is not positive";
    }
    else
    {
        verdict.m_accepted = true;
    }
    return verdict;
}
