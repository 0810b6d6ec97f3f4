#include "lib/typed_name.hpp"

#include <cctype>
#include <string>

// The remote's labels and the actions' constants name some things apart
// (Volume Plus is VOLUME_UP, Previous is PREV): each spelling is a word here.
const TypedNameAlias TypedNameAliases[] = {
    {"vol+", "volumeup"},        {"volup", "volumeup"},           {"volumeplus", "volumeup"},
    {"vol-", "volumedown"},      {"voldown", "volumedown"},       {"volumeminus", "volumedown"},
    {"previous", "prev"},        {"shuffle", "toggleshuffle"},    {"repeat", "togglerepeat"},
    {"random", "random100"},     {"c1", "custom1"},               {"c2", "custom2"},
    {"c3", "custom3"},           {"c4", "custom4"},               {nullptr, nullptr},
};

namespace {

// What a name comes to once case, blanks, '-' and '_' are dropped and a
// short word is replaced by its name. A short word is also taken as typed,
// so that vol- is not vol.
std::string Canonical(const char* text)
{
    std::string lower, folded;
    for (const char* p = text; *p != '\0'; ++p) {
        const char c = static_cast<char>(std::tolower(static_cast<unsigned char>(*p)));
        lower += c;
        if (c != ' ' && c != '-' && c != '_')
            folded += c;
    }
    for (const TypedNameAlias* a = TypedNameAliases; a->word != nullptr; ++a)
        if (lower == a->word || folded == a->word)
            return a->name;
    return folded;
}

}  // namespace

bool TypedNameMatches(const char* typed, const char* name)
{
    return *typed != '\0' && Canonical(typed) == Canonical(name);
}
