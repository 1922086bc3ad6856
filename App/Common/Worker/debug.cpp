/*
    Trace hook and code names. The unlisted-value texts go to a per-thread buffer: the worker is
    their only caller in the program, but tests and tools call them too and must not race it.
*/
#include "debug.h"
#include "TraceSink.h"
#include "UpdManager.h"

#include <cstdarg>
#include <cstdio>
#include <string>

const CodeName _responseCode[10] = {
    { "MODE_CHANGE", 0xF6 },
    { "PROGRESS_CHK", 0xF7 },
    { "READY", 0xF8 },
    { "RCV_OK", 0xF9 },
    { "RCV_NG", 0xFA },
    { "REQ_NEXT", 0xFB },
    { "COMPLETE", 0xFC },
    { "FAIL", 0xFD },
    { "DL_OK", 0xFE },
    { "DL_NG", 0xFF },
};

const CodeName _cpuType[7] = {
    { UpdManager::cpuNames[0], 1 },
    { UpdManager::cpuNames[1], 2 },
    { UpdManager::cpuNames[2], 3 },
    { UpdManager::cpuNames[3], 4 },
    { UpdManager::cpuNames[4], 5 },
    { UpdManager::cpuNames[5], 6 },
    { UpdManager::cpuNames[6], 7 },
};

namespace
{
    thread_local char strBuffer[1024];

    template <size_t N>
    const char* lookUp (const CodeName (&table)[N], int value, const char* fallbackFormat)
    {
        for (const auto& entry : table)
            if (entry.code == value)
                return entry.name;

        std::snprintf (strBuffer, sizeof (strBuffer), fallbackFormat, value);
        return strBuffer;
    }
}

void LogPrintf (const char* format, ...)
{
    if (! TraceSink::isActive())
        return;

    char text[1024];
    va_list args;
    va_start (args, format);
    std::vsnprintf (text, sizeof (text), format, args);
    va_end (args);
    TraceSink::write (text);
}

const char* getResponseString (int code)
{
    return lookUp (_responseCode, code, "0x%x");
}

const char* getCpuTypeString (int id)
{
    return lookUp (_cpuType, id, "%d");
}

const char* getModelNameString (int deviceId)
{
    // The name every record of the update file carries, without its padding: the trace
    // names the controller the same in every language and without the window's texts.
    static const std::string builtInModelName (UpdManager::modelString, (size_t) UpdManager::modelNameLength);
    return deviceId == 1 ? builtInModelName.c_str() : "";
}
