/*
    Who is at the other end of a connected local socket: the single-instance link trusts only
    the user it runs as. How the kernel tells is the system's (SO_PEERCRED on Linux).
*/
#pragma once

#include <sys/types.h>

namespace SocketPeer
{
    /** True only when the kernel vouches that the peer of the connected local socket fd runs as
        user; false when it runs as another or the kernel cannot say. */
    bool isUser (int fd, uid_t user);
}
