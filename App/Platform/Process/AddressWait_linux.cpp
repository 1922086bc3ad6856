/*
    Linux: a private futex with an absolute deadline on CLOCK_MONOTONIC (std::chrono::steady_clock's
    clock here).
*/
#include "AddressWait.h"

#include <ctime>
#include <linux/futex.h>
#include <sys/syscall.h>
#include <unistd.h>

void AddressWait::waitWhile (const std::atomic<uint32_t>& word, uint32_t seen, std::chrono::steady_clock::time_point deadline)
{
    const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds> (deadline.time_since_epoch()).count();
    if (ns <= 0)
        return;
    timespec until {};
    until.tv_sec = (time_t) (ns / 1000000000);
    until.tv_nsec = (long) (ns % 1000000000);
    // FUTEX_WAIT_BITSET takes an absolute time; a word already changed returns at once.
    syscall (SYS_futex, reinterpret_cast<const uint32_t*> (&word), FUTEX_WAIT_BITSET_PRIVATE, seen, &until,
             nullptr, FUTEX_BITSET_MATCH_ANY);
}

void AddressWait::wakeOne (std::atomic<uint32_t>& word)
{
    syscall (SYS_futex, reinterpret_cast<uint32_t*> (&word), FUTEX_WAKE_PRIVATE, 1, nullptr, nullptr, 0);
}
