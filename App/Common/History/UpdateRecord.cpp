/*
    The record of one update run and its forms.
*/
#include "UpdateRecord.h"

#include "ProgramVersion.h"
#include "UsbIds.h"
#include "VersionText.h"

namespace
{
    juce::var orNull (int version)
    {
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

    juce::String hex4 (int value)
    {
        return juce::String::toHexString (value).paddedLeft ('0', 4);
    }
}

UpdateRecord UpdateRecord::forThisProgram (const juce::String& frontEnd)
{
    UpdateRecord record;
    record.time = juce::Time::getCurrentTime();
    record.frontEnd = frontEnd;
    record.programVersion = kvx::programVersion;
    record.platform = juce::SystemStats::getOperatingSystemName()
                      + (juce::SystemStats::isOperatingSystem64Bit() ? " 64-bit" : " 32-bit");
    record.usbId = hex4 (kvx::usbVendorId) + ":" + hex4 (kvx::usbProductId);
    return record;
}

juce::var UpdateRecord::reasonAsVar() const
{
    if (reasonCode.isEmpty())
        return {};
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
    auto* file = new juce::DynamicObject();
    file->setProperty ("path", filePath);
    file->setProperty ("sha256", orNull (fileSha256));
    file->setProperty ("version", orNull (fileVersion));

    auto* line = new juce::DynamicObject();
    line->setProperty ("time", time.toISO8601 (true));
    line->setProperty ("frontEnd", frontEnd);
    line->setProperty ("programVersion", programVersion);
    line->setProperty ("platform", platform);
    line->setProperty ("usbId", usbId);
    line->setProperty ("file", juce::var (file));
    line->setProperty ("device", deviceAsVar());
    line->setProperty ("versionBefore", orNull (versionBefore));
    line->setProperty ("result", result);
    line->setProperty ("reason", reasonAsVar());
    line->setProperty ("elapsedMs", juce::roundToInt (elapsedMs));
    line->setProperty ("versionAfter", orNull (versionAfter));
    return juce::JSON::toString (juce::var (line), true);
}

juce::StringArray UpdateRecord::headerLines() const
{
    return {
        frontEnd + " " + programVersion + " on " + platform + ", started " + time.toISO8601 (true),
        "controller identity: USB " + usbId,
        "update file: " + filePath + " (version " + versionOrNone (fileVersion) + ", SHA-256 "
            + (fileSha256.isNotEmpty() ? fileSha256 : juce::String ("unknown")) + ")"
    };
}

juce::String UpdateRecord::deviceLine() const
{
    return "controller: " + devicePath + " at USB location " + deviceLocation + ", version " + versionOrNone (versionBefore);
}

juce::String UpdateRecord::resultLine() const
{
    juce::String line = "result: " + result;
    if (reasonCode.isNotEmpty())
        line << " (" << reasonCode << "): " << reasonText;
    line << ", after " << juce::String (elapsedMs / 1000.0, 1) << " s";
    if (versionAfter >= 0)
        line << ", version after " << VersionText::format (versionAfter);
    return line;
}
