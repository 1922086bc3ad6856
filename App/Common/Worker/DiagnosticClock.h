/*
    The one clock of the diagnostic files: the wire log and the trace both stamp their lines with
    milliseconds since the program started, so that a support engineer can lay them side by side.
*/
#pragma once

#include <chrono>

class DiagnosticClock
{
public:
    /** Milliseconds, with fractions, since the first call in this process. Front ends call it
        once at start so that the origin is the program's start. */
    static double millisecondsSinceStart()
    {
        static const auto origin = std::chrono::steady_clock::now();
        return std::chrono::duration<double, std::milli> (std::chrono::steady_clock::now() - origin).count();
    }
};
