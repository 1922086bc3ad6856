/*
    The locale table's contents, from the generated list of codes. Order matters twice: it is
    the locale index that every language resource, font and name is filed under, and the lower
    index wins when one preferred identifier would match two codes.
*/
#include "Table.h"

namespace
{
    struct Table
    {
        Table()
        {
            for (unsigned int i = 0; i < Locale::count; ++i)
                entries[i].m_code = Locale::codes[i];
        }
        LangList entries[Locale::count];
    };
    const Table table;
}

const LangList (&langList)[Locale::count] = table.entries;

const LangList* const plangList = table.entries;
