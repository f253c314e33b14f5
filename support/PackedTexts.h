#pragma once
// Many texts that repeat the same fragments (the keys of JSON objects, a few common values),
// kept one after the other in large blocks with each listed fragment written as one byte.
// The bytes 1 to 30 stand for the fragments; a byte below 32 of a text itself is kept
// behind an escape byte, so every text comes back exactly as it was added.

#include "support/BlockArena.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace quendry {

class TPackedTexts {
  public:
    static constexpr std::size_t MaxFragments = 30;
    // Fragments past MaxFragments, and those shorter than three bytes, are not used; where
    // two begin at the same byte the longer one is written.
    explicit TPackedTexts(std::vector<std::string> fragments = {});

    std::size_t Count() const { return sizes_.size(); }
    // Text number Count() - 1 from now on.
    void Add(std::string_view text);
    // Room for texts more texts, so a large filling does not grow its lists by copying.
    void Reserve(std::size_t texts);
    // Every text goes, with its room.
    void Clear();
    // Text i, as it was added, appended to out.
    void AppendTo(std::size_t i, std::string& out) const;
    std::string Text(std::size_t i) const;
    // The bytes the texts take packed, for the benchmarks.
    std::size_t PackedBytes() const { return packedBytes_; }

  private:
    std::vector<std::string> fragments_;
    // By a text's first and third byte: the first fragment that begins so (its number
    // plus one; 0 for none), and each fragment's next one, longest first.
    std::vector<std::uint8_t> first_;
    std::array<std::uint8_t, MaxFragments> next_{};
    // The bytes that begin a fragment or need an escape.
    std::array<bool, 256> special_{};
    TBlockArena room_; // the packed texts
    std::vector<const char*> starts_;
    std::vector<std::uint32_t> sizes_;
    std::size_t packedBytes_ = 0;
    std::string scratch_;
};

} // namespace quendry
