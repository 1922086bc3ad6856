/*
    Reasons for failed file operations on Windows in the words the Linux build uses for the same
    cases, so that messages (and the tools' output) read alike on both; other errors in the
    system's own words.
*/
#pragma once

#include <juce_core/juce_core.h>

#include <windows.h>

namespace FileErrors
{
    inline juce::String describe (DWORD error)
    {
        switch (error)
        {
            case ERROR_FILE_NOT_FOUND:
            case ERROR_PATH_NOT_FOUND:
            case ERROR_INVALID_NAME:      return "No such file or directory";
            case ERROR_ACCESS_DENIED:
            case ERROR_SHARING_VIOLATION:
            case ERROR_LOCK_VIOLATION:    return "Permission denied";
            case ERROR_DISK_FULL:
            case ERROR_HANDLE_DISK_FULL:  return "No space left on device";
            case ERROR_WRITE_PROTECT:     return "Read-only file system";
            case ERROR_FILE_EXISTS:
            case ERROR_ALREADY_EXISTS:    return "File exists";
            default: break;
        }
        wchar_t* text = nullptr;
        const auto length = FormatMessageW (FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                                            nullptr, error, 0, reinterpret_cast<LPWSTR> (&text), 0, nullptr);
        juce::String result = length > 0 && text != nullptr ? juce::String (text).trim() : "error " + juce::String ((int) error);
        if (text != nullptr)
            LocalFree (text);
        return result;
    }

    inline juce::String describeLast() { return describe (GetLastError()); }

    /** What an open handle is, when it is not a regular file; empty for a regular file. */
    inline juce::String describeNonRegular (HANDLE handle)
    {
        const DWORD type = GetFileType (handle);
        if (type == FILE_TYPE_PIPE) return "is a FIFO";
        if (type == FILE_TYPE_CHAR) return "is a character device";
        if (type != FILE_TYPE_DISK) return "is not a regular file";

        BY_HANDLE_FILE_INFORMATION info {};
        if (! GetFileInformationByHandle (handle, &info))
            return describeLast();
        if ((info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) return "is a directory";
        if ((info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) return "is a symbolic link";
        return {};
    }

    inline bool identityOf (HANDLE handle, uint64_t& device, uint64_t& index, DWORD* links = nullptr)
    {
        BY_HANDLE_FILE_INFORMATION info {};
        if (! GetFileInformationByHandle (handle, &info))
            return false;
        device = info.dwVolumeSerialNumber;
        index = ((uint64_t) info.nFileIndexHigh << 32) | info.nFileIndexLow;
        if (links != nullptr)
            *links = info.nNumberOfLinks;
        return true;
    }
}
