/*
    Windows sets no per-process limits on handles or address space the way ulimit -n and -v
    do: as far as these checks can tell, the room is always there.
*/
#include "ResourceHeadroom.h"

namespace ResourceHeadroom
{
    int spareDescriptors (int wanted)
    {
        return wanted;
    }

    bool hasSpareMemory (size_t)
    {
        return true;
    }
}
