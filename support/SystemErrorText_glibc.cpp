// The C library's error texts, in English whatever the user's locale.

#include "support/Tovrek_Routines.h"

#include <clocale>
#include <locale.h>
#include <string.h>

namespace quendry {

namespace {

// A "C" locale object of our own: strerror_l with it is thread-safe and always English.
locale_t EnglishLocale() {
    static const locale_t locale = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
    return locale;
}

} // namespace

std::string CLibraryErrorText(int error) {
    // strerror_l invents "Unknown error N" for codes the C library does not know; those
    // have no message. strerrorname_np is the GNU library's way to tell.
    if (strerrorname_np(error) == nullptr)
        return {};
    const locale_t locale = EnglishLocale();
    if (locale == static_cast<locale_t>(nullptr))
        return {};
    return strerror_l(error, locale);
}

} // namespace quendry
