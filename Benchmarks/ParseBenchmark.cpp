// How long the update file's parse takes, and how much memory it takes, for a file of the
// largest length the format allows that is no update file (refused by its first record) and
// for one that carries the model name in its first record (read whole, its CRC computed).
// Both files are sparse. Prints figures; judges nothing.
#include "UpdManager.h"

#include <juce_core/juce_core.h>

#include <cstdio>
#include <cstring>
#include <sys/resource.h>
#include <unistd.h>

namespace
{
    long maxResidentKiB()
    {
        rusage usage {};
        getrusage (RUSAGE_SELF, &usage);
        return usage.ru_maxrss;
    }

    void measure (const char* label, const juce::File& file)
    {
        const auto before = maxResidentKiB();
        const auto t0 = juce::Time::getMillisecondCounterHiRes();
        UpdManager parser;
        const int result = parser.parseUpdFileAt (file, reinterpret_cast<const unsigned char*> (UpdManager::modelString));
        const auto ms = juce::Time::getMillisecondCounterHiRes() - t0;
        std::printf ("%-34s %10.1f ms  peak RSS +%ld MiB  result %d (%s)\n", label, ms,
                     (maxResidentKiB() - before) / 1024, result, parser.getParseReport().describe().toRawUTF8());
    }

    juce::File sparseFile (const juce::File& folder, const char* name, const char* model, uint32_t imageSize, int64_t length)
    {
        unsigned char lead[72] {};
        std::memcpy (lead + 20, "215", 3);
        std::memcpy (lead + 36, model, 7);
        for (int i = 0; i < 4; ++i)
            lead[68 + i] = (unsigned char) (imageSize >> (8 * i));
        const auto f = folder.getChildFile (name);
        f.replaceWithData (lead, sizeof (lead));
        if (::truncate (f.getFullPathName().toRawUTF8(), (off_t) length) != 0)
            std::perror ("truncate");
        return f;
    }
}

int main()
{
    const auto folder = juce::File::createTempFile ("kvx-bench-parse");
    folder.createDirectory();
    constexpr int64_t largest = 0x7fffffffLL;
    measure ("no update file, 2 GiB - 1", sparseFile (folder, "bogus.upd", "MP3-DAT", 0, largest));
    measure ("model name, 256 MiB image", sparseFile (folder, "long.upd", "KVX-520", 256u << 20, 72 + (256 << 20) + 2 + 6 * 38));
    folder.deleteRecursively();
    return 0;
}
