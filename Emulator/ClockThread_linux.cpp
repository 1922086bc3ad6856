/*
    Linux: the per-thread timer slack (50 µs by default) set to 1 ns, and the thread's name.
*/
#include "ClockThread.h"

#include <pthread.h>
#include <sys/prctl.h>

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
