/*
    Sleeping on a 32-bit word until another thread changes it and says so: the system's own
    wait on an address (a futex on Linux, WaitOnAddress on Windows). A condition variable would
    do the same, but it hands its mutex back marked as contended, so that every wake-up costs a
    second call into the kernel when it is released; a thread that wakes once per request of a
    stop-and-wait link pays that on every exchange.
*/
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>

namespace AddressWait
{
    static_assert (sizeof (std::atomic<uint32_t>) == sizeof (uint32_t) && std::atomic<uint32_t>::is_always_lock_free,
                   "the system waits on the word itself");

    /** Sleeps while word holds seen, until a wake, the deadline or an interruption; the caller
        looks again either way (it may return for nothing). */
    void waitWhile (const std::atomic<uint32_t>& word, uint32_t seen, std::chrono::steady_clock::time_point deadline);

    /** Wakes one thread sleeping on word; the writer changes word first. */
    void wakeOne (std::atomic<uint32_t>& word);
}
