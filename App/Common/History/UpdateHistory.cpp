/*
    The update history file: read, cut to the last runs and written whole under a lock.
*/
#include "UpdateHistory.h"

#include "AtomicFileWriter.h"
#include "ConsoleText.h"
#include "FileLock.h"
#include "RegularFileReader.h"
#include "TraceSink.h"
#include "UserStateFolder.h"
#include "VersionText.h"

#include <cstdio>
#include <cstdlib>

namespace
{
    juce::StringArray linesOf (const juce::MemoryBlock& bytes)
    {
        juce::StringArray lines;
        lines.addLines (juce::String::fromUTF8 ((const char*) bytes.getData(), (int) bytes.getSize()));
        // Blank lines, including those of white space alone, are dropped here, so they count
        // neither towards keptRuns nor as skipped entries.
        lines.removeEmptyStrings();
        return lines;
    }

    bool readLines (const juce::File& file, juce::StringArray& lines, juce::String& error)
    {
        // Success with lines left as they were: both callers pass an empty array, so a first run
        // sees an empty history.
        if (! file.exists())
            return true;
        juce::MemoryBlock bytes;
        if (! RegularFileReader::readWhole (file, bytes, error, UpdateHistory::largestFile))
            return false;
        lines = linesOf (bytes);
        return true;
    }

    juce::String versionOf (const juce::var& v)
    {
        // Void stands for a JSON null as well as for a property the entry lacks; both read as
        // "unknown".
        return v.isVoid() ? juce::String ("unknown") : VersionText::format ((int) v);
    }
}

bool UpdateHistory::isEnabled()
{
    const char* value = std::getenv (environmentVariable);
    // Case and surrounding blanks don't matter, so " OFF " turns the history off; an unset
    // variable or another value leaves it on.
    return value == nullptr || juce::String (value).trim().compareIgnoreCase ("off") != 0;
}

juce::File UpdateHistory::defaultFile (juce::String& error)
{
    const auto folder = UserStateFolder::get (error);
    if (folder == juce::File())
        return {};
    return folder.getChildFile ("kvx-updater").getChildFile ("history.jsonl");
}

bool UpdateHistory::append (const juce::File& file, const juce::String& line, juce::String& error)
{
    // The folder has to exist before the lock is taken, because the lock file is created in it.
    const auto folder = file.getParentDirectory();
    if (! folder.isDirectory())
    {
        const auto made = folder.createDirectory();
        if (made.failed())
        {
            error = "cannot make " + folder.getFullPathName() + ": " + made.getErrorMessage();
            return false;
        }
    }

    // Held until the method returns, so reading, cutting and writing form one step. Without it,
    // two runs ending together could read the same lines, and the later write would lose the line
    // the other had added.
    const FileLock lock (file.getSiblingFile (file.getFileName() + ".lock"), lockWaitMs);
    if (! lock.isHeld())
    {
        error = lock.getError();
        return false;
    }

    juce::StringArray lines;
    // Leaves before anything is written, so a history that is unreadable or larger than
    // largestFile keeps its contents.
    if (! readLines (file, lines, error))
        return false;
    lines.add (line);
    // Cuts from the front, where the oldest runs are. With 100 lines read and one added, 101 - 100
    // removes one; with 40 lines the count is -60 and nothing is removed.
    lines.removeRange (0, lines.size() - keptRuns);

    const auto text = lines.joinIntoString ("\n") + "\n";
    return AtomicFileWriter::write (file, text.toRawUTF8(), text.getNumBytesAsUTF8(), error);
}

bool UpdateHistory::readLast (const juce::File& file, int count, juce::Array<juce::var>& entries,
                              int& skipped, juce::String& error)
{
    entries.clear();
    skipped = 0;
    juce::StringArray lines;
    if (! readLines (file, lines, error))
        return false;

    // Starts count lines from the end: 100 lines and a count of 10 begin at index 90, while 3
    // lines and a count of 10 begin at 0. Lines that fail to parse use up part of the count, so
    // fewer entries may come back.
    for (int i = juce::jmax (0, lines.size() - count); i < lines.size(); ++i)
    {
        juce::var entry;
        // A line can be valid JSON and still be no record, such as a bare number or an array, so
        // it must also hold an object.
        if (juce::JSON::parse (lines[i], entry).wasOk() && entry.getDynamicObject() != nullptr)
            entries.add (entry);
        else
            ++skipped;
    }
    return true;
}

juce::String UpdateHistory::describe (const juce::var& entry, const juce::String& indent)
{
    juce::String text = entry["time"].toString() + "  " + entry["frontEnd"].toString() + " "
                        + entry["programVersion"].toString() + "  " + entry["result"].toString();

    // Null when the run gave no reason, as the device is when no controller was used; the line is
    // then left out.
    const auto& reason = entry["reason"];
    if (reason.isObject())
        text << "\n" << indent << "why: " << reason["text"].toString() << " (" << reason["code"].toString() << ")";

    const auto& device = entry["device"];
    if (device.isObject())
        text << "\n" << indent << "controller: " << device["path"].toString() << " at USB location "
             << device["location"].toString() << ", version " << versionOf (entry["versionBefore"]) << " before, "
             << versionOf (entry["versionAfter"]) << " after";

    const auto& file = entry["file"];
    text << "\n" << indent << "update file: " << file["path"].toString() << ", version " << versionOf (file["version"])
         << ", SHA-256 " << (file["sha256"].isVoid() ? juce::String ("unknown") : file["sha256"].toString());
    // Whole milliseconds become seconds with one decimal: 12345 prints as 12.3.
    text << "\n" << indent << "took " << juce::String ((double) entry["elapsedMs"] / 1000.0, 1) << " s on "
         << entry["platform"].toString() << ", controller identity USB " << entry["usbId"].toString();
    return text;
}

void UpdateHistory::recordRunEnd (const UpdateRecord& record, const char* programName)
{
    // Written before the check below, so the trace gets its result line even with the history
    // turned off.
    TraceSink::write (record.resultLine().toRawUTF8());
    if (! isEnabled())
        return;

    juce::String error;
    const auto file = defaultFile (error);
    // Either call leaves its reason in error, so one warning serves both; without a file, append
    // is not tried.
    if (file == juce::File() || ! append (file, record.toJsonLine(), error))
        ConsoleText::print (stderr, "%s: warning: the update history was not written: %s\n", programName, error.toRawUTF8());
}
