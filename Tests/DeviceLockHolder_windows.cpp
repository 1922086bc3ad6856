// kvx-device-lock-holder NAME STOPFILE (test helper, Windows): takes the device lock NAME as an
// updater does, says "held" or "held elsewhere", and keeps it while STOPFILE exists, so that a
// test can meet a lock that another process holds.
#include "DeviceLock_windows.h"

#include <windows.h>

#include <cstdio>

int main (int argc, char** argv)
{
    if (argc != 3)
    {
        std::fprintf (stderr, "usage: kvx-device-lock-holder NAME STOPFILE\n");
        return 64;
    }
    auto lock = DeviceLock::take (argv[1]);
    if (lock.outcome != DeviceLock::Outcome::held)
    {
        std::printf ("%s\n", lock.outcome == DeviceLock::Outcome::heldElsewhere ? "held elsewhere" : "failed");
        return 1;
    }
    std::printf ("held\n");
    std::fflush (stdout);
    while (GetFileAttributesA (argv[2]) != INVALID_FILE_ATTRIBUTES)
        Sleep (20);
    lock.release();
    return 0;
}
