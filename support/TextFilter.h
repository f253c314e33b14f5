#pragma once
// Finding what a person typed in the cells of a table: a substring, in any case, of the
// texts as the locale's character set reads them.

#include <string>
#include <string_view>

namespace quendry {

class TTextFilter {
  public:
    // The text as typed, one character per code point. Cells are read in the character set
    // of the locale in force when the filter is made.
    explicit TTextFilter(std::u32string_view text);

    bool Empty() const { return needle_.empty(); }
    // Whether text (the bytes of a cell) holds the filter's text in any case; every text
    // holds the empty one.
    bool Matches(std::string_view text) const;

  private:
    std::u32string needle_;   // folded
    std::string asciiNeedle_; // the same when every character is ASCII
    bool ascii_ = false;
    bool utf8_ = true; // the cells' bytes are UTF-8 (or ASCII)
};

// A code point in the case the filter compares in: the locale's lower case.
char32_t FoldCase(char32_t c);

} // namespace quendry
