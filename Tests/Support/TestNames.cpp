// Readable names for value-parameterised tests.
#include "TestNames.h"

#include <cctype>

namespace testkit
{
    // Turns free text into a name GoogleTest accepts: "KVX-520" becomes "KVX_520", and empty text
    // becomes "empty".
    std::string testName (const std::string& text)
    {
        std::string name = text.empty() ? std::string ("empty") : text;
        for (auto& c : name)
            if (! std::isalnum ((unsigned char) c))
                c = '_';
        return name;
    }
}
