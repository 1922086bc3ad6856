/*
    The peer of a local socket on Linux: SO_PEERCRED, the credentials the kernel took at connect().
*/
#include "SocketPeer.h"

#include <sys/socket.h>

namespace SocketPeer
{
    bool isUser (int fd, uid_t user)
    {
        ucred credentials {};
        socklen_t length = sizeof (credentials);
        return getsockopt (fd, SOL_SOCKET, SO_PEERCRED, &credentials, &length) == 0
               && length == sizeof (credentials) && credentials.uid == user;
    }
}
