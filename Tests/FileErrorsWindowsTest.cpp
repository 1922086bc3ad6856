// File errors on Windows read as Windows words them: the reason in a message is the system's text
// for the error (FormatMessageW), never the Linux build's.
#include <gtest/gtest.h>

#include "RegularFileReader.h"
#include "TemporaryFolder.h"

#include <windows.h>

namespace
{
    juce::String systemWords (DWORD error)
    {
        wchar_t* text = nullptr;
        FormatMessageW (FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                        nullptr, error, 0, reinterpret_cast<LPWSTR> (&text), 0, nullptr);
        const juce::String words = text != nullptr ? juce::String (text).trim() : juce::String();
        LocalFree (text);
        return words;
    }

    TEST (FileErrorsWindows, AFileThatCannotBeOpenedIsDescribedInTheSystemsWords)
    {
        testkit::TemporaryFolder folder;
        const auto held = folder.getFile().getChildFile ("held.upd");
        ASSERT_TRUE (held.replaceWithText ("x"));
        // Open with no sharing, as another program may hold a file: nobody else may open it.
        const HANDLE holder = CreateFileW (held.getFullPathName().toWideCharPointer(), GENERIC_READ, 0, nullptr,
                                           OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
        ASSERT_NE (holder, INVALID_HANDLE_VALUE);

        struct Case { const char* name; juce::File file; DWORD error; const char* linuxWords; };
        const Case cases[] = {
            { "missing file",   folder.getFile().getChildFile ("missing.upd"),         ERROR_FILE_NOT_FOUND,     "No such file or directory" },
            { "missing folder", folder.getFile().getChildFile ("none").getChildFile ("a.upd"), ERROR_PATH_NOT_FOUND, "No such file or directory" },
            { "refused: held",  held,                                                 ERROR_SHARING_VIOLATION,  "Permission denied" },
        };
        for (const auto& c : cases)
        {
            RegularFileReader reader;
            juce::String error;
            EXPECT_FALSE (reader.open (c.file, error)) << c.name;
            const auto words = systemWords (c.error);
            ASSERT_TRUE (words.isNotEmpty()) << c.name;
            EXPECT_EQ (error, "cannot open " + c.file.getFullPathName() + ": " + words) << c.name;
            EXPECT_FALSE (error.contains (c.linuxWords)) << c.name;
        }
        CloseHandle (holder);
    }
}
