/*
    libFuzzer target for the update file parser. Every input goes through the parser and then
    through the very report code that `kvx-upd inspect` prints, and the results are checked
    against what the format promises, so that a wrong answer fails as loudly as a bad read.
    The fuzz build skips the CRC compare (FUZZING_BUILD_MODE_UNSAFE_FOR_PRODUCTION) so that
    mutated files reach the later records.
*/
#include "UpdFileReport.h"
#include "UpdManager.h"

#include <juce_core/juce_core.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>

namespace
{
    /** Sees the parser's buffer, to check that every image lies inside it. */
    struct ProbedParser : UpdManager
    {
        const unsigned char* buffer() const { return m_fileData; }
    };

    void require (bool condition, const char* what)
    {
        if (! condition)
        {
            std::fprintf (stderr, "update file fuzzer: broken promise: %s\n", what);
            std::abort();
        }
    }
}

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    ProbedParser parser;
    const int result = parser.parseUpdData (data, size, UpdFileReport::expectedModel());
    const auto report = UpdFileReport::fromParser (parser, result);

    if (result != 0)
    {
        require ((int64_t) result == (int64_t) size - 302, "the result is the length minus 302");
        require (parser.buffer() != nullptr, "a successful parse keeps the buffer");

        int64_t imageBytes = 0;
        for (int i = 0; i < parser.getNumberOfFirmware(); ++i)
        {
            const auto* info = parser.getFirmwareInfo (i);
            require (info->cpuId == i + 1, "the CPU id follows the position");
            require (info->size >= 0, "sizes are not negative");
            require (info->data >= parser.buffer() + UpdManager::headerSize
                         && info->data + info->size + UpdManager::crcSize <= parser.buffer() + size,
                     "every image and its CRC lie inside the file");
            // Reading the image again makes ASan check every byte the worker would send.
            require (UpdManager::calcCRC16 (info->data, (long) info->size) == info->crc,
                     "the table's CRC is the CRC of the image in place");
            imageBytes += info->size;
        }
        require (imageBytes <= result, "the images fit in what the result counts");
    }
    else
    {
        require (! report.isAccepted(), "a failed parse is never accepted");
    }
    require (parser.getFirmwareInfo (-1) == nullptr && parser.getFirmwareInfo (7) == nullptr,
             "indices out of range give null");

    require (report.isAccepted() == report.getReason().isEmpty(), "a rejection always has a reason");
    require (report.isAccepted() == (result != 0 && parser.getSystemVersion() > 0),
             "accepted means parsed and a positive system version");
    require (report.getImages().empty() || report.getImages().size() == 7, "the table has no or seven images");

    // The JSON that kvx-upd prints must be one well-formed object that says the same.
    const auto json = report.toJson();
    juce::var parsed;
    require (juce::JSON::parse (json, parsed).wasOk() && parsed.isObject(), "the JSON is one object");
    require ((bool) parsed["accepted"] == report.isAccepted(), "the JSON verdict matches");
    require (parsed["images"].size() == (int) report.getImages().size(), "the JSON lists every image");
    require (report.isAccepted() ? parsed["reason"].isVoid() : parsed["reason"].toString() == report.getReason(),
             "the JSON reason matches");

    const auto text = report.toText();
    require (text.isNotEmpty() && ! text.containsChar (0), "the listing is printable");
    return 0;
}
