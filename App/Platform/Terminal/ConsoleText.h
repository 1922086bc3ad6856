/*
    Text for people on standard output and error, in UTF-8 from the program's side. Where a
    stream is a Windows console it is written as UTF-16 (WriteConsoleW), so that "José" and
    "Übergröße" read right on any code page; a pipe, a file and every POSIX terminal get the
    UTF-8 bytes as they are. std::cout and std::cerr can be routed through it too, and a program
    whose error stream nobody may see (a Windows window program) can have each error line handed
    on as well.
*/
#pragma once

#include <cstdio>
#include <functional>
#include <string>

namespace ConsoleText
{
    /** Writes text as it is (no line end added) to stream, stdout or stderr, and flushes it. */
    void write (std::FILE* stream, const std::string& text);

    /** Writes one line: text and a line end; an error line also goes to the error-line sink. */
    void writeLine (std::FILE* stream, const std::string& text);

    /** printf into write(); each whole line on standard error also goes to the sink. */
#if defined (__GNUC__)
    __attribute__ ((format (gnu_printf, 2, 3)))
#endif
    void print (std::FILE* stream, const char* format, ...);

    /** From now on std::cout and std::cerr go through write(), line by line, and std::cerr's
        lines to the sink too. Once, at the program's start. */
    void routeStandardStreams();

    /** Also hands each line written to standard error (without its line end) to this function;
        nullptr removes it. Called on the writing thread, one line at a time. */
    void setErrorLineSink (std::function<void (const std::string&)> sink);
}
