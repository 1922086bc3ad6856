/*
    The record of one update run and its forms.
*/
#include "UpdateRecord.h"

#include "ProgramVersion.h"
#include "TraceSink.h"
#include "UpdFileVerdict.h"
#include "UpdManager.h"
#include "UpdateManager.h"
#include "UsbIds.h"
#include "VersionText.h"

namespace
{
    juce::var orNull (int version)
    {
        // -1 marks an unknown version and becomes a JSON null; 0 is a real value and stays a
        // number.
        return version >= 0 ? juce::var (version) : juce::var();
    }

    juce::var orNull (const juce::String& text)
    {
        return text.isNotEmpty() ? juce::var (text) : juce::var();
    }

    juce::String versionOrNone (int version)
    {
        return version >= 0 ? VersionText::format (version) : juce::String ("unknown");
    }

    /** ISO 8601 with the offset always written out, also for UTC (where the toolkit writes Z). */
    juce::String isoTime (const juce::Time& time)
    {
        const auto text = time.toISO8601 (true);
        // A time ending in 10:00:00.000Z comes out as 10:00:00.000+00:00; other offsets pass
        // unchanged.
        return text.endsWith ("Z") ? text.dropLastCharacters (1) + "+00:00" : text;
    }

    juce::String hex4 (int value)
    {
        // Pads to at least four digits, in lower case: 0x5F gives "005f".
        return juce::String::toHexString (value).paddedLeft ('0', 4);
    }
}

UpdateRecord UpdateRecord::forThisProgram (const juce::String& frontEnd)
{
    UpdateRecord record;
    // The moment of this call, which headerLines prints as the start. toJsonLine writes whatever
    // the field holds when it runs, so a caller that wants the end time there must set it first.
    record.time = juce::Time::getCurrentTime();
    record.frontEnd = frontEnd;
    record.programVersion = kvx::programVersion;
    record.platform = juce::SystemStats::getOperatingSystemName()
                      + (juce::SystemStats::isOperatingSystem64Bit() ? " 64-bit" : " 32-bit");
    record.usbId = hex4 (kvx::usbVendorId) + ":" + hex4 (kvx::usbProductId);
    return record;
}

void UpdateRecord::takeFile (const juce::File& file, const UpdManager& parser)
{
    filePath = file.getFullPathName();
    fileSha256 = parser.getSha256();
    // Only an accepted file's version is taken. The path and hash above are stored for a refused
    // file too, so the record still tells which file it was.
    fileVersion = UpdFileVerdict::of (parser).isAccepted() ? parser.getSystemVersion() : -1;
}

void UpdateRecord::takeHeldDevice (const UpdateManager& worker)
{
    // Must run while the worker still holds the controller: with none held the path is empty, and
    // deviceAsVar then reports no device.
    const auto device = worker.getHeldDevice();
    devicePath = device.path;
    deviceLocation = device.location;
    versionBefore = worker.getCurrentVersion();
}

void UpdateRecord::traceHeader() const
{
    for (const auto& line : headerLines())
        TraceSink::write (line.toRawUTF8());
}

void UpdateRecord::traceDevice() const
{
    TraceSink::write (deviceLine().toRawUTF8());
}

juce::var UpdateRecord::reasonAsVar() const
{
    if (reasonCode.isEmpty())
        return {};
    // The var returned below shares ownership of this object by reference count, so nobody deletes
    // it by hand.
    auto* reason = new juce::DynamicObject();
    reason->setProperty ("code", reasonCode);
    reason->setProperty ("text", reasonText);
    return juce::var (reason);
}

juce::var UpdateRecord::deviceAsVar() const
{
    if (devicePath.isEmpty())
        return {};
    auto* device = new juce::DynamicObject();
    device->setProperty ("path", devicePath);
    device->setProperty ("location", deviceLocation);
    return juce::var (device);
}

juce::String UpdateRecord::toJsonLine() const
{
    // Written as an object even when hash and version are unknown, with nulls inside it, whereas
    // device and reason become null as a whole. UpdateHistory::describe relies on this and reads
    // its members without a check.
    auto* file = new juce::DynamicObject();
    file->setProperty ("path", filePath);
    file->setProperty ("sha256", orNull (fileSha256));
    file->setProperty ("version", orNull (fileVersion));

    // Properties are written in the order they are set here, which fixes the order in the history
    // line.
    auto* line = new juce::DynamicObject();
    line->setProperty ("time", isoTime (time));
    line->setProperty ("frontEnd", frontEnd);
    line->setProperty ("programVersion", programVersion);
    line->setProperty ("platform", platform);
    line->setProperty ("usbId", usbId);
    line->setProperty ("file", juce::var (file));
    line->setProperty ("device", deviceAsVar());
    line->setProperty ("versionBefore", orNull (versionBefore));
    line->setProperty ("result", result);
    line->setProperty ("reason", reasonAsVar());
    // Rounded to whole milliseconds: 1234.6 is stored as 1235.
    line->setProperty ("elapsedMs", juce::roundToInt (elapsedMs));
    line->setProperty ("versionAfter", orNull (versionAfter));
    // With no messages the property is left out altogether, unlike the unknown values above, which
    // appear as null.
    if (! messages.isEmpty())
    {
        juce::Array<juce::var> said;
        for (const auto& message : messages)
            said.add (message);
        line->setProperty ("messages", said);
    }
    // The second argument puts the JSON on a single line, and line breaks inside strings are
    // escaped. The history depends on that, as it treats each line of its file as one run.
    return juce::JSON::toString (juce::var (line), true);
}

juce::StringArray UpdateRecord::headerLines() const
{
    // Uses only facts set by forThisProgram and takeFile, so it can be traced before a controller
    // is taken.
    return {
        frontEnd + " " + programVersion + " on " + platform + ", started " + isoTime (time),
        "controller identity: USB " + usbId,
        "update file: " + filePath + " (version " + versionOrNone (fileVersion) + ", SHA-256 "
            + (fileSha256.isNotEmpty() ? fileSha256 : juce::String ("unknown")) + ")"
    };
}

juce::String UpdateRecord::deviceLine() const
{
    // Needs takeHeldDevice first; before that the path and location are blank and the version
    // reads "unknown".
    return "controller: " + devicePath + " at USB location " + deviceLocation + ", version " + versionOrNone (versionBefore);
}

juce::String UpdateRecord::resultLine() const
{
    // Builds the line from optional parts. A run without a reason and with a version read back
    // gives "result: complete, after 3.2 s, version after" and the version; a failed one adds its
    // code in brackets and its text before the time.
    juce::String line = "result: " + result;
    if (reasonCode.isNotEmpty())
        line << " (" << reasonCode << "): " << reasonText;
    line << ", after " << juce::String (elapsedMs / 1000.0, 1) << " s";
    if (versionAfter >= 0)
        line << ", version after " << VersionText::format (versionAfter);
    return line;
}
