/*
 * Rewrites a Windows date or time picture as a strftime pattern in one pass from left to right.
 * StrftimeFromPicture copies quoted text, measures runs of equal characters outside quotes and
 * asks Conversion what a run means; a null answer marks plain text. Percent signs are doubled on
 * both routes, because strftime would take a single one for the start of a conversion.
 */
#include "support/LocalePicture.h"

#include <cstddef>

namespace quendry {

namespace {

// One run of a picture letter and the strftime conversion it stands for.
const char* Conversion(char letter, std::size_t run) {
    switch (letter) {
    case 'y':
        return run >= 3 ? "%Y" : "%y";
    case 'M':
        // The run length chooses between number and name: M and MM give %m, MMM gives %b, four or
        // more give %B.
        return run >= 4 ? "%B" : run == 3 ? "%b" : "%m";
    case 'd':
        return run >= 4 ? "%A" : run == 3 ? "%a" : "%d";
    case 'H':
        return "%H";
    case 'h':
        return "%I";
    case 'm':
        return "%M";
    case 's':
        return "%S";
    case 't':
        return "%p";
    default:
        return nullptr;
    }
}

} // namespace

std::string StrftimeFromPicture(const std::string& picture) {
    std::string pattern;
    for (std::size_t i = 0; i < picture.size();) {
        const char c = picture[i];
        if (c == '\'') {
            // Quoted text stands for itself; '' is a quote, inside quotes too.
            std::size_t j = i + 1;
            if (j < picture.size() && picture[j] == '\'') {
                pattern += '\'';
                i = j + 1;
                continue;
            }
            while (j < picture.size()) {
                if (picture[j] == '\'') {
                    if (j + 1 < picture.size() && picture[j + 1] == '\'') {
                        pattern += '\'';
                        j += 2;
                        continue;
                    }
                    break;
                }
                pattern += picture[j] == '%' ? std::string("%%") : std::string(1, picture[j]);
                ++j;
            }
            // Steps past the closing quote. Without one, j stands at the end of the picture, so i
            // passes it and the loop ends.
            i = j + 1;
            continue;
        }
        std::size_t run = 1;
        // dd.MM.yyyy splits into runs of 2, 1, 2, 1 and 4 and becomes %d.%m.%Y.
        while (i + run < picture.size() && picture[i + run] == c)
            ++run;
        const char* conversion = Conversion(c, run);
        if (conversion != nullptr)
            pattern += conversion;
        else
            for (std::size_t k = 0; k < run; ++k)
                pattern += c == '%' ? std::string("%%") : std::string(1, c);
        i += run;
    }
    return pattern;
}

} // namespace quendry
