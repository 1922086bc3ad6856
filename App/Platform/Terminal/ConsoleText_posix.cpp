#include "ConsoleText.h"

void ConsoleText::write (std::FILE* stream, const std::string& text)
{
    // A terminal here takes UTF-8 as it is.
    std::fwrite (text.data(), 1, text.size(), stream);
    std::fflush (stream);
}
