#include "support/Tovrek_Routines.h"

#include <climits>
#include <clocale>
#include <cstring>
#include <locale.h>
#include <string.h>

namespace quendry {

namespace {

// Room the callers were promised: the text fits a 1024-byte buffer with its terminator.
constexpr std::size_t MaxMessageBytes = 1023;

struct TMessage {
    std::uint32_t Code;
    const char* Text;
};

// The account service speaks in the Windows codes; their English texts are ours to give.
// None of these codes is a valid errno value, so the two tables never overlap.
constexpr TMessage AccountServiceMessages[] = {
    {NERR_Success, "The operation completed successfully."},
    {ERROR_MORE_DATA, "More data is available."},
    {ERROR_NONE_MAPPED, "No mapping between account names and security IDs was done."},
    {NERR_GroupNotFound, "The group name could not be found."},
    {NERR_UserNotFound, "The user name could not be found."},
};

// A "C" locale object of our own: strerror_l with it is thread-safe and always English,
// whatever the user's locale is.
locale_t EnglishLocale() {
    static const locale_t locale = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
    return locale;
}

std::string Limited(const char* text) {
    std::string result(text);
    if (result.size() > MaxMessageBytes)
        result.resize(MaxMessageBytes);
    return result;
}

} // namespace

std::string SystemErrorText(std::uint32_t code) {
    for (const auto& message : AccountServiceMessages) {
        if (message.Code == code)
            return Limited(message.Text);
    }
    if (code > static_cast<std::uint32_t>(INT_MAX))
        return {};
    const int error = static_cast<int>(code);
    // strerror_l invents "Unknown error N" for codes the C library does not know; those
    // have no message.
    if (strerrorname_np(error) == nullptr)
        return {};
    const locale_t locale = EnglishLocale();
    if (locale == static_cast<locale_t>(nullptr))
        return {};
    return Limited(strerror_l(error, locale));
}

} // namespace quendry
