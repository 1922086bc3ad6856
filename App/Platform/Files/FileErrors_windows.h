/*
    Reasons for failed file operations on Windows in the system's own words (FormatMessageW, in
    the user's language): "The system cannot find the file specified." where Linux says "No such
    file or directory".
*/
#pragma once

#include <juce_core/juce_core.h>

#include <windows.h>

namespace FileErrors
{
    inline juce::String describe (DWORD error)
    {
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
