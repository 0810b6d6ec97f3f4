/*
 * Converts between command-line words and remote-action codes. An action is typed as its
 * constant's name without CTL_ACTION_PREFIX, as a decimal code or as a hexadecimal bit pattern. It
 * is shown as a slug: lower case, with '-' for '_'. CtlParseDecimal is the strict 32-bit decimal
 * reader the other commands share.
 */
#include "vexorctl/ctl_names.hpp"

#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

#include "lib/typed_name.hpp"

namespace {

// How a constant's name is shown: lower case, '-' for '_'.
char Fold(char c)
{
    return c == '_' ? '-' : static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
}

// A decimal code, or a hexadecimal bit pattern "0x..." of up to 32 bits.
bool ParseNumber(const char* text, RcAction& out)
{
    // Words that do not start with 0x or 0X go to the decimal reader, so "12" and "-5" are codes.
    if (text[0] != '0' || (text[1] != 'x' && text[1] != 'X'))
        return CtlParseDecimal(text, out);
    const char* hex = text + 2;
    // strtoull would skip blanks and accept a sign. Requiring a hex digit first keeps "0x 1" and
    // "0x-1" out.
    if (!std::isxdigit(static_cast<unsigned char>(*hex)))
        return false;
    char* end = nullptr;
    errno = 0;
    const unsigned long long v = std::strtoull(hex, &end, 16);
    if (errno != 0 || *end != '\0' || v > UINT32_MAX)
        return false;
    const std::uint32_t bits = static_cast<std::uint32_t>(v);
    // The bits are copied as they stand rather than converted by value, so patterns above
    // INT32_MAX are kept.
    std::memcpy(&out, &bits, sizeof out);
    return true;
}

}  // namespace

void CtlNameSlug(const char* name, const char* prefix, char (&out)[CTL_NAME_MAX])
{
    const std::size_t skip = std::strlen(prefix);
    // A name without the prefix is slugged whole.
    if (std::strncmp(name, prefix, skip) == 0)
        name += skip;
    std::size_t i = 0;
    // Copying stops one short of the buffer so the terminator fits, and a longer name is cut. If
    // CTL_NAME_MAX were 8, VOLUME_UP would become "volume-".
    for (; name[i] != '\0' && i + 1 < sizeof out; ++i)
        out[i] = Fold(name[i]);
    out[i] = '\0';
}

bool CtlActionName(RcAction action, char (&out)[CTL_NAME_MAX])
{
    const char* name = RcActionName(action);
    if (name == nullptr)
        return false;
    CtlNameSlug(name, CTL_ACTION_PREFIX, out);
    return true;
}

bool CtlParseAction(const char* text, RcAction& out)
{
    // Actions are tried upward from RC_ACT_NONE until RcActionName returns null. The first match
    // wins, and names are tried before numbers.
    for (RcAction a = RC_ACT_NONE; const char* name = RcActionName(a); ++a) {
        if (TypedNameMatches(text, name + std::strlen(CTL_ACTION_PREFIX))) {
            out = a;
            return true;
        }
    }
    return ParseNumber(text, out);
}

bool CtlLooksNumeric(const char* text)
{
    // Only the first character after one optional sign is looked at, so "-x" is not numeric and
    // "12abc" is.
    const char* digits = text + (text[0] == '-' || text[0] == '+');
    return std::isdigit(static_cast<unsigned char>(*digits)) != 0;
}

bool CtlParseDecimal(const char* text, std::int32_t& out)
{
    // strtoll skips leading blanks and reads an empty string as 0, so both cases are refused here.
    if (*text == '\0' || std::isspace(static_cast<unsigned char>(*text)))
        return false;
    char* end = nullptr;
    errno = 0;
    const long long v = std::strtoll(text, &end, 10);
    // errno catches overflow of long long, and the range check keeps 32 bits: 2147483648 is
    // refused.
    if (errno != 0 || *end != '\0' || v < INT32_MIN || v > INT32_MAX)
        return false;
    out = static_cast<std::int32_t>(v);
    return true;
}
