/*
    Where the device link's own diagnostics go (a read that failed and was tried again, for one):
    nowhere until a front end connects them to its trace. The device link sits below the update
    worker's trace, so the worker connects the two.
*/
#pragma once

class HidTrace
{
public:
    using Writer = void (*) (const char* text);

    /** Sends every text to this function from now on; nullptr discards them. */
    static void setWriter (Writer writer) noexcept;

    /** Hands one text to the writer, if there is one. Thread-safe; called from reader threads. */
    static void write (const char* text);
};
