/*
    Linux: the per-thread timer slack (50 µs by default) set to 1 ns, the thread's name, and a
    timer descriptor on CLOCK_MONOTONIC, which is std::chrono::steady_clock's clock here.
*/
#include "ClockThread.h"

#include <cerrno>
#include <cstdint>
#include <poll.h>
#include <pthread.h>
#include <sys/prctl.h>
#include <sys/timerfd.h>
#include <unistd.h>

bool ClockThread::useFinestTimerSlack()
{
    return prctl (PR_SET_TIMERSLACK, 1UL, 0UL, 0UL, 0UL) == 0;
}

void ClockThread::setName (const char* name)
{
    char shortName[16] = {};
    for (int i = 0; i < 15 && name[i] != 0; ++i)
        shortName[i] = name[i];
    pthread_setname_np (pthread_self(), shortName);
}

int ClockThread::openTimer()
{
    return timerfd_create (CLOCK_MONOTONIC, TFD_NONBLOCK | TFD_CLOEXEC);
}

bool ClockThread::setTimer (int timer, std::chrono::steady_clock::time_point when)
{
    // An absolute time that has passed rings at once; zero would disarm the timer instead, so
    // the earliest time set is 1 ns.
    const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds> (when.time_since_epoch()).count();
    itimerspec setting {};
    if (ns <= 0)
        setting.it_value.tv_nsec = 1;
    else
    {
        setting.it_value.tv_sec = (time_t) (ns / 1000000000);
        setting.it_value.tv_nsec = (long) (ns % 1000000000);
    }
    return timerfd_settime (timer, TFD_TIMER_ABSTIME, &setting, nullptr) == 0;
}

bool ClockThread::waitForTimer (int timer)
{
    pollfd entry { timer, POLLIN, 0 };
    if (poll (&entry, 1, -1) < 0)
        return false;
    // Set again since it rang, the timer has no ring to take: the read finds nothing.
    uint64_t rings = 0;
    return read (timer, &rings, sizeof rings) == (ssize_t) sizeof rings && rings > 0;
}

void ClockThread::closeTimer (int timer)
{
    if (timer >= 0)
        close (timer);
}
