/*
    Writes the seed corpus for the update file fuzzer into one directory: small well-formed
    files with the format's odd corners (lower-case versions, no flags, system version 000,
    trailing bytes, empty images) and the same files cut at each record boundary.
*/
#include "UpdFileBuilder.h"
#include "UpdManager.h"

#include <juce_core/juce_core.h>

#include <cstdio>
#include <iterator>

namespace
{
    juce::MemoryBlock pattern (int n, int seed)
    {
        juce::MemoryBlock b ((size_t) n);
        for (int i = 0; i < n; ++i)
            static_cast<unsigned char*> (b.getData())[i] = (unsigned char) ((i * 13 + seed * 101) & 0xff);
        return b;
    }

    bool write (const juce::File& dir, const juce::String& name, const void* data, size_t size)
    {
        return dir.getChildFile (name).replaceWithData (data, size);
    }
}

int main (int argc, char* argv[])
{
    if (argc != 2)
    {
        std::fprintf (stderr, "usage: kvx_updfile_seeds OUTDIR\n");
        return 64;
    }
    const juce::File dir (juce::File::getCurrentWorkingDirectory().getChildFile (juce::String::fromUTF8 (argv[1])));
    if (! dir.createDirectory())
    {
        std::fprintf (stderr, "kvx_updfile_seeds: cannot create %s\n", argv[1]);
        return 1;
    }

    UpdFileBuilder base;
    base.setSystemVersion (102);
    const int sizes[] = { 70, 0, 62, 1, 125, 3, 8 };
    for (int i = 0; i < UpdFileBuilder::numberOfImages; ++i)
    {
        base.image (i).data = pattern (sizes[i], i);
        base.image (i).version = (uint16_t) (0x0100 + i * 0x0111);
        base.image (i).update = i != 3;
    }

    bool ok = true;
    const auto valid = base.build();
    ok &= write (dir, "valid.upd", valid.getData(), valid.getSize());

    auto noFlags = base;
    for (int i = 0; i < UpdFileBuilder::numberOfImages; ++i)
        noFlags.image (i).update = false;
    const auto noFlagsFile = noFlags.build();
    ok &= write (dir, "no-flags.upd", noFlagsFile.getData(), noFlagsFile.getSize());

    auto zero = base;
    zero.setSystemVersion (0);
    const auto zeroFile = zero.build();
    ok &= write (dir, "system-000.upd", zeroFile.getData(), zeroFile.getSize());

    UpdFileBuilder empty;
    const auto emptyFile = empty.build();
    ok &= write (dir, "all-empty.upd", emptyFile.getData(), emptyFile.getSize());

    // Lower-case and invalid version digits, a small 'y', trailing bytes.
    juce::MemoryBlock odd (valid);
    auto* bytes = static_cast<unsigned char*> (odd.getData());
    const auto r1 = base.recordOffset (1);
    bytes[r1 + 20] = 'a'; bytes[r1 + 21] = 'b'; bytes[r1 + 22] = 'G'; bytes[r1 + 23] = 'f';
    bytes[base.recordOffset (2) + 15] = 'y';
    odd.append ("trailing", 8);
    ok &= write (dir, "odd-corners.upd", odd.getData(), odd.getSize());

    // The valid file cut at every boundary: inside the header, inside each record header,
    // after it, and before and inside each CRC.
    ok &= write (dir, "cut-header.upd", valid.getData(), 30);
    for (int i = 0; i < UpdFileBuilder::numberOfImages; ++i)
    {
        const auto start = (size_t) base.recordOffset (i);
        const auto dataEnd = start + UpdManager::recordHeaderSize + base.image (i).data.getSize();
        const size_t cuts[] = { start + 20, start + UpdManager::recordHeaderSize, dataEnd, dataEnd + 1 };
        for (size_t c = 0; c < std::size (cuts); ++c)
            ok &= write (dir, "cut-record" + juce::String (i) + "-" + juce::String ((int) c) + ".upd",
                         valid.getData(), juce::jmin (cuts[c], valid.getSize()));
    }

    if (! ok)
    {
        std::fprintf (stderr, "kvx_updfile_seeds: cannot write the seeds into %s\n", argv[1]);
        return 1;
    }
    return 0;
}
