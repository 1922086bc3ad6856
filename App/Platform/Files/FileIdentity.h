/*
    Which file an open descriptor or a path is, as the file system sees it (device and inode on
    Linux), so that two names for one file are recognised as the same file.
*/
#pragma once

#include <cstdint>

struct FileIdentity
{
    uint64_t device = 0;
    uint64_t inode = 0;
    bool known = false;

    bool isSameFileAs (const FileIdentity& other) const noexcept
    {
        return known && other.known && device == other.device && inode == other.inode;
    }
};
