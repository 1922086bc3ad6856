/*
    The verdict on an update file (UpdFileVerdict, the updater's own) and its two printed forms.
*/
#include "UpdFileReport.h"
#include "UpdFileVerdict.h"
#include "VersionText.h"

// Turns one parse of an update file into a self-contained result and prints it as JSON or as a
// text table. Both entry points, for a file and for bytes in memory, run a new UpdManager and pass
// it to fromParser, which fills the report from the parser's state while that parser still exists.
// The printers read only the report's members, so they need neither the file nor the parser.
const unsigned char* UpdFileReport::expectedModel()
{
    return reinterpret_cast<const unsigned char*> (UpdManager::modelString);
}

UpdFileReport UpdFileReport::fromFile (const juce::File& file)
{
    UpdManager parser;
    const int result = parser.parseUpdFileAt (file, expectedModel());
    return fromParser (parser, result);
}

UpdFileReport UpdFileReport::fromData (const void* bytes, size_t length)
{
    UpdManager parser;
    const int result = parser.parseUpdData (bytes, length, expectedModel());
    return fromParser (parser, result);
}

// Call it only after the parser has run, since all it reports comes from the state the parse left
// behind.
UpdFileReport UpdFileReport::fromParser (UpdManager& parser, int result)
{
    UpdFileReport report;
    const auto& parse = parser.getParseReport();

    using F = UpdParseReport;
    report.m_couldNotOpen = parse.failure == F::cannotOpen;
    // These three failures are the ones that leave no header to read. A file refused for a later
    // fault still shows its system version, so a new failure that stops before the header must be
    // added here.
    report.m_hasSystemVersion = ! (parse.failure == F::cannotOpen || parse.failure == F::tooLarge
                                   || parse.failure == F::truncatedHeader);
    if (report.m_hasSystemVersion)
        report.m_systemVersion = parser.getSystemVersion();

    // Only a parse that read all seven records has a table worth showing.
    if (parse.failure == F::none || parse.failure == F::noImageData)
    {
        for (int i = 0; i < parser.getNumberOfFirmware(); ++i)
        {
            const auto* info = parser.getFirmwareInfo (i);
            Image image;
            image.index = i;
            image.cpuId = info->cpuId;
            image.cpu = UpdManager::getCpuName (info->cpuId);
            image.version = info->version;
            image.size = info->size;
            image.crc = info->crc;
            image.update = info->isUpdate;
            report.m_images.push_back (image);
        }
    }

    // The parser's failure and its result say the same (0 exactly when it failed).
    juce::ignoreUnused (result);
    const auto verdict = UpdFileVerdict::of (parser);
    report.m_accepted = verdict.isAccepted();
    report.m_reason = verdict.getReason();

    // The reason names the first size the transfer cannot carry; a file refused for something
    // else, or with more such images, names the others here.
    for (const auto& image : report.m_images)
    {
        // An empty text means that the size fits. The verdict's own reason is left out by
        // comparing the texts: if images 2 and 5 are both too large and the reason names 2, only 5
        // becomes a warning.
        const auto tooLarge = UpdFileVerdict::imageSizeReason (image.index, image.cpu, image.size);
        if (tooLarge.isNotEmpty() && tooLarge != report.m_reason)
            report.m_warnings.add (tooLarge);
    }
    return report;
}

//==============================================================================
juce::String UpdFileReport::formatVersion (int version)
{
    // Only values of up to three digits go through the version format; others print as the plain
    // number, so 1000 gives "1000".
    if (version < 0 || version > 999)
        return juce::String (version);
    return VersionText::format (version);
}

juce::String UpdFileReport::jsonQuote (const juce::String& text)
{
    juce::String out ("\"");
    // getAndAdvance moves p, so the loop has no step of its own. It goes by whole characters, not
    // bytes, which keeps text outside ASCII intact.
    for (auto p = text.getCharPointer(); ! p.isEmpty();)
    {
        const auto c = p.getAndAdvance();
        switch (c)
        {
            case '"':  out << "\\\""; break;
            case '\\': out << "\\\\"; break;
            case '\b': out << "\\b"; break;
            case '\f': out << "\\f"; break;
            case '\n': out << "\\n"; break;
            case '\r': out << "\\r"; break;
            case '\t': out << "\\t"; break;
            default:
                // JSON allows every other character as it is except the control characters.
                if (c < 0x20 || c == 0x7f)
                    out << "\\u" << juce::String::toHexString ((int) c).paddedLeft ('0', 4);
                else
                    out << juce::String::charToString (c);
        }
    }
    return out + "\"";
}

juce::String UpdFileReport::toJson() const
{
    juce::String json;
    json << "{\"accepted\": " << (m_accepted ? "true" : "false")
         << ", \"reason\": " << (m_accepted ? juce::String ("null") : jsonQuote (m_reason))
         << ", \"systemVersion\": " << (m_hasSystemVersion ? juce::String (m_systemVersion) : juce::String ("null"))
         << ", \"images\": [";

    for (size_t i = 0; i < m_images.size(); ++i)
    {
        const auto& image = m_images[i];
        // The separator goes before each entry except the first, because JSON allows no comma
        // after the last one.
        json << (i > 0 ? ", " : "")
             << "{\"index\": " << image.index
             << ", \"cpuId\": " << image.cpuId
             << ", \"cpu\": " << jsonQuote (image.cpu)
             << ", \"version\": " << image.version
             << ", \"size\": " << juce::String ((juce::int64) image.size)
             << ", \"crc\": " << image.crc
             << ", \"update\": " << (image.update ? "true" : "false") << "}";
    }

    json << "], \"warnings\": [";
    for (int i = 0; i < m_warnings.size(); ++i)
        json << (i > 0 ? ", " : "") << jsonQuote (m_warnings[i]);
    return json + "]}";
}

juce::String UpdFileReport::toText() const
{
    juce::String text;
    text << "system version: "
         << (m_hasSystemVersion ? formatVersion (m_systemVersion) + " (" + juce::String (m_systemVersion) + ")"
                                : juce::String ("none (the file is too short for its header)"))
         << "\n";

    if (! m_images.empty())
    {
        text << "image  cpu          version  size        crc     update\n";
        for (const auto& image : m_images)
        {
            // The widths 7, 13, 9, 12 and 8 match the heading's columns and must change with it.
            // Version 256 becomes "100", then 0x0100, then three spaces. Padding never cuts, so a
            // longer value pushes the rest of its row to the right.
            text << juce::String (image.index).paddedRight (' ', 7)
                 << (juce::String (image.cpuId) + " " + image.cpu).paddedRight (' ', 13)
                 << ("0x" + juce::String::toHexString (image.version).toUpperCase().paddedLeft ('0', 4)).paddedRight (' ', 9)
                 << juce::String ((juce::int64) image.size).paddedRight (' ', 12)
                 << ("0x" + juce::String::toHexString (image.crc).toUpperCase().paddedLeft ('0', 4)).paddedRight (' ', 8)
                 << (image.update ? "yes" : "no") << "\n";
        }
    }

    // Printed even when there is no table, so the text ends with the verdict.
    text << (m_accepted ? juce::String ("accepted") : "rejected: " + m_reason) << "\n";
    return text;
}
