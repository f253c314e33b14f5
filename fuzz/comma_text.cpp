// CommaText of a fuzzed list: the text must read back as exactly the same list, and a text
// is quoted exactly when it holds a control character, a blank, a double quote or a comma.

#include "FuzzCheck.h"
#include "support/CommaText.h"

#include <cstddef>
#include <cstdint>
#include <fuzzer/FuzzedDataProvider.h>
#include <string>
#include <vector>

using namespace quendry;

namespace {

bool NeedsQuotes(const std::string& text) {
    for (unsigned char c : text)
        if ((c >= 1 && c <= 32) || c == '"' || c == ',')
            return true;
    return false;
}

// Reads a comma text back into its texts; false when it is malformed.
bool ReadCommaText(const std::string& text, std::vector<std::string>& texts) {
    texts.clear();
    if (text.empty())
        return true;
    std::size_t i = 0;
    for (;;) {
        std::string item;
        if (i < text.size() && text[i] == '"') {
            ++i;
            for (;;) {
                if (i >= text.size())
                    return false; // unterminated quote
                if (text[i] == '"') {
                    if (i + 1 < text.size() && text[i + 1] == '"') {
                        item += '"';
                        i += 2;
                        continue;
                    }
                    ++i;
                    break;
                }
                item += text[i++];
            }
        } else {
            while (i < text.size() && text[i] != ',')
                item += text[i++];
            if (NeedsQuotes(item))
                return false; // should have been quoted
        }
        texts.push_back(item);
        if (i == text.size())
            return true;
        if (text[i] != ',')
            return false; // text after a closing quote
        ++i;
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    FuzzedDataProvider input(data, size);
    std::vector<std::string> texts;
    while (input.remaining_bytes() > 0 && texts.size() < 64)
        texts.push_back(input.ConsumeRandomLengthString(128));

    const std::string joined = CommaText(texts);
    std::vector<std::string> back;
    FUZZ_CHECK(ReadCommaText(joined, back));
    FUZZ_CHECK(back == texts);
    return 0;
}
