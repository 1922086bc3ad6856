/*
    The locale table's contents. Order matters twice: it is the locale index that every language
    resource, font and name is filed under, and the lower index wins when one preferred
    identifier would match two codes.
*/
#include "Table.h"

const LangList langList[12] = {
    { "en" },       // 0 English
    { "fr" },       // 1 French
    { "de" },       // 2 German
    { "es" },       // 3 Spanish
    { "it" },       // 4 Italian
    { "nl" },       // 5 Dutch
    { "ru" },       // 6 Russian
    { "pt" },       // 7 Portuguese
    { "zh-Hans" },  // 8 Simplified Chinese
    { "zh-Hant" },  // 9 Traditional Chinese
    { "ko" },       // 10 Korean
    { "ja" },       // 11 Japanese
};

const LangList* const plangList = langList;
