#include "ConsoleText.h"

#include <windows.h>
#include <io.h>

#include <vector>

void ConsoleText::write (std::FILE* stream, const std::string& text)
{
    std::fflush (stream);   // what went out through the C library first
    const auto handle = reinterpret_cast<HANDLE> (_get_osfhandle (_fileno (stream)));
    DWORD mode = 0;
    if (handle != INVALID_HANDLE_VALUE && handle != nullptr && GetConsoleMode (handle, &mode))
    {
        // A console shows UTF-16 as it is; UTF-8 bytes it would read in its code page (437, 850…).
        const int length = MultiByteToWideChar (CP_UTF8, 0, text.data(), (int) text.size(), nullptr, 0);
        if (length > 0)
        {
            std::vector<wchar_t> wide ((size_t) length);
            MultiByteToWideChar (CP_UTF8, 0, text.data(), (int) text.size(), wide.data(), length);
            DWORD written = 0;
            for (int done = 0; done < length; done += (int) written)
                if (! WriteConsoleW (handle, wide.data() + done, (DWORD) (length - done), &written, nullptr) || written == 0)
                    break;
        }
        return;
    }
    // A pipe or a file: UTF-8, through the C library (which ends lines as Windows does).
    std::fwrite (text.data(), 1, text.size(), stream);
    std::fflush (stream);
}
