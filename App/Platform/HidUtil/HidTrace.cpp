/*
    The device link's diagnostics hook: one process-wide function pointer.
*/
#include "HidTrace.h"

#include <atomic>

namespace
{
    std::atomic<HidTrace::Writer> currentWriter { nullptr };
}

void HidTrace::setWriter (Writer writer) noexcept
{
    currentWriter.store (writer);
}

void HidTrace::write (const char* text)
{
    if (auto* writer = currentWriter.load())
        writer (text);
}
