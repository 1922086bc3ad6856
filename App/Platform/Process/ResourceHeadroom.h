/*
    Whether the process still has the room an update needs: descriptors (ulimit -n) and address
    space (ulimit -v). An update that has begun must not meet a limit halfway, so a front end asks
    before it sends anything and ends with a clear message when the room is not there.
*/
#pragma once

#include <cstddef>

namespace ResourceHeadroom
{
    /** How many more descriptors the process can open at once right now, counted up to wanted
        (each is opened and closed again); wanted where the system sets no such limit. */
    int spareDescriptors (int wanted);

    /** Whether a block of this many bytes of address space can be had right now (it is mapped
        and given back untouched); true where the system sets no such limit. */
    bool hasSpareMemory (size_t bytes);
}
