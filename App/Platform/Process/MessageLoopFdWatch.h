/*
    The toolkit's message loop watching a descriptor, for the POSIX files whose threads and signal
    handlers wake the message thread through a pipe. How the loop is told is the system's: on
    Linux the toolkit's own loop takes descriptors; elsewhere its run loop needs a source of its
    own.
*/
#pragma once

#include <functional>

namespace MessageLoopFdWatch
{
    /** From now on onReadable is called on the message thread whenever fd has something to
        read. Called on the message thread. */
    void add (int fd, std::function<void()> onReadable);

    /** No more calls for fd; called on the message thread before fd is closed. */
    void remove (int fd);
}
