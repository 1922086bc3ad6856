/*
    Linux: the per-thread timer slack, 50 µs by default, set to 1 ns.
*/
#include "TimerSlack.h"

#include <sys/prctl.h>

bool TimerSlack::useFinestForThisThread()
{
    return prctl (PR_SET_TIMERSLACK, 1UL, 0UL, 0UL, 0UL) == 0;
}
