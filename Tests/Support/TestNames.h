/*
    Readable names for value-parameterised tests: ctest shows each case by the name its
    generator gives and by what PrintTo prints for its parameter, and a case without either
    reads "20-byte object <00-00 ...>".
*/
#pragma once

#include <string>

namespace testkit
{
    /** text as a test name: letters and digits kept, every other character an underscore. */
    std::string testName (const std::string& text);
}
