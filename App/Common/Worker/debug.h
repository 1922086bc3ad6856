/*
    The update worker's trace hook and the names of the protocol's answer codes and CPU types,
    for trace texts that a support engineer can read.
*/
#pragma once

/** One entry of a code-name table. */
struct CodeName
{
    const char* name;
    int code;
};

/** The ten answer codes 0xF6 to 0xFF with their names, in code order. */
extern const CodeName _responseCode[10];
/** The seven CPU ids 1 to 7 with their names, in id order. */
extern const CodeName _cpuType[7];

/** The trace hook: formats the text printf-style and hands it to the TraceSink. With no sink
    set (the default) the text is discarded without being formatted. */
void LogPrintf (const char* format, ...)
#if defined(__GNUC__)
    __attribute__ ((format (printf, 1, 2)))
#endif
    ;

/** The name of an answer code ("RCV_OK" for 0xF9); "0x%x" of the value for an unlisted one.
    An unlisted value's text lives in a buffer of the calling thread that the next call of
    either function overwrites. */
const char* getResponseString (int code);

/** The name of a CPU id ("BOOT" for 3); "%d" of the value for an unlisted one (same buffer
    rule as getResponseString). */
const char* getCpuTypeString (int id);

/** The model name that fills the "%s" of the trace texts for a device type: the update file's
    built-in model string ("KVX-520") for device type 1, "" for any other. */
const char* getModelNameString (int deviceId);
