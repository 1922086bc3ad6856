/*
    kvx-vm-dumpcheck FILE DIR: compares the images that the emulated controller dumped into DIR
    (cpu<ID>.bin) with those of the update file, byte for byte, with the updater's own parser.
    Every flagged image must be there and equal; an unflagged one must not have been written.
    One line per image; exit 0 when all match, 1 when any differs, 2 when FILE is not accepted.
*/
#include "UpdManager.h"

#include <juce_core/juce_core.h>

#include <iostream>

int main (int argc, char* argv[])
{
    if (argc != 3)
    {
        std::cerr << "usage: kvx-vm-dumpcheck FILE DIR" << std::endl;
        return 64;
    }
    const juce::File file (juce::File::getCurrentWorkingDirectory().getChildFile (argv[1]));
    const juce::File dir (juce::File::getCurrentWorkingDirectory().getChildFile (argv[2]));

    UpdManager upd;
    if (upd.parseUpdFileAt (file, reinterpret_cast<const unsigned char*> ("KVX-520 ")) == 0)
    {
        std::cerr << "dumpcheck: " << file.getFullPathName() << " is not an accepted update file" << std::endl;
        return 2;
    }

    int bad = 0, compared = 0;
    for (int i = 0; i < UpdManager::numberOfFirmware; ++i)
    {
        const auto* image = upd.getFirmwareInfo (i);
        const juce::String cpu (UpdManager::getCpuName (image->cpuId));
        const auto dump = dir.getChildFile ("cpu" + juce::String (image->cpuId) + ".bin");
        juce::String verdict;

        if (! image->isUpdate)
        {
            verdict = dump.exists() ? "FAIL written although not flagged" : "ok (not flagged, not written)";
        }
        else if (! dump.existsAsFile())
        {
            // An empty image leaves no file: there are no bytes to write.
            verdict = image->size == 0 ? "ok (empty)" : "FAIL not written";
        }
        else
        {
            juce::MemoryBlock got;
            dump.loadFileAsData (got);
            ++compared;
            if ((int64_t) got.getSize() != image->size)
            {
                verdict = "FAIL size " + juce::String ((juce::int64) got.getSize()) + ", expected " + juce::String ((juce::int64) image->size);
            }
            else
            {
                const auto* a = static_cast<const unsigned char*> (got.getData());
                int64_t at = 0;
                while (at < image->size && a[at] == image->data[at])
                    ++at;
                verdict = at == image->size ? "ok (" + juce::String ((juce::int64) image->size) + " bytes equal)"
                                            : "FAIL first difference at byte " + juce::String ((juce::int64) at);
            }
        }

        if (verdict.startsWith ("FAIL"))
            ++bad;
        std::cout << "dumpcheck: " << cpu << ": " << verdict << std::endl;
    }

    if (compared == 0)
    {
        std::cout << "dumpcheck: FAIL no image with data was compared" << std::endl;
        return 1;
    }
    return bad == 0 ? 0 : 1;
}
