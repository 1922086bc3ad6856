/*
    Headroom on POSIX: duplicates of standard error, opened until the wanted number or the first
    failure (EMFILE under ulimit -n, ENFILE when the system is out), then closed; and one
    anonymous mapping, which counts against ulimit -v as every allocation does, then unmapped.
*/
#include "ResourceHeadroom.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <vector>

namespace ResourceHeadroom
{
    int spareDescriptors (int wanted)
    {
        std::vector<int> opened;
        opened.reserve ((size_t) (wanted > 0 ? wanted : 0));
        while ((int) opened.size() < wanted)
        {
            const int fd = ::fcntl (STDERR_FILENO, F_DUPFD_CLOEXEC, 0);
            if (fd < 0)
                break;
            opened.push_back (fd);
        }
        for (const int fd : opened)
            ::close (fd);
        return (int) opened.size();
    }

    bool hasSpareMemory (size_t bytes)
    {
        void* block = ::mmap (nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (block == MAP_FAILED)
            return false;
        ::munmap (block, bytes);
        return true;
    }
}
