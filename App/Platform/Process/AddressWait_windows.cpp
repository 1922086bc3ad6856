/*
    Windows: WaitOnAddress (Windows 8 and later), whose limit is relative and in milliseconds:
    rounded up, so that a wait never ends before its deadline for the rounding.
*/
#include "AddressWait.h"

#include <windows.h>

void AddressWait::waitWhile (const std::atomic<uint32_t>& word, uint32_t seen, std::chrono::steady_clock::time_point deadline)
{
    const auto left = deadline - std::chrono::steady_clock::now();
    if (left <= std::chrono::steady_clock::duration::zero())
        return;
    const auto ms = std::chrono::ceil<std::chrono::milliseconds> (left).count();
    const DWORD limit = ms >= (long long) INFINITE ? INFINITE - 1 : (DWORD) ms;
    WaitOnAddress (const_cast<std::atomic<uint32_t>*> (&word), &seen, sizeof seen, limit);
}

void AddressWait::wakeOne (std::atomic<uint32_t>& word)
{
    WakeByAddressSingle (&word);
}
