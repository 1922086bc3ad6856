/*
    Opening a diagnostic file, on every system: a file that names one of the files to avoid by
    its path is refused before anything opens it.
*/
#include "DiagnosticFile.h"
#include "DiagnosticFileAvoid.h"

FILE* DiagnosticFile::open (const juce::File& file, const std::vector<Avoid>& avoid, juce::String& error,
                            FileIdentity* identity)
{
    if (const auto refusal = refusalByPath (file, avoid); refusal.isNotEmpty())
    {
        error = refusal;
        return nullptr;
    }
    return openUnlessAvoided (file, avoid, error, identity);
}
