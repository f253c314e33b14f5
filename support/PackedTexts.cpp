#include "support/PackedTexts.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <stdexcept>

namespace quendry {

namespace {

// Byte 0 is never written; 1 to 30 are fragments; 31 says the next byte is the text's own.
constexpr unsigned char kEscape = 31;

std::size_t PairOf(char first, char third) {
    return static_cast<std::size_t>(static_cast<unsigned char>(first)) << 8 |
           static_cast<unsigned char>(third);
}

} // namespace

TPackedTexts::TPackedTexts(std::vector<std::string> fragments) : first_(1 << 16, 0) {
    for (std::string& fragment : fragments) {
        if (fragments_.size() == MaxFragments)
            break;
        if (fragment.size() < 3 || fragment.size() > 255)
            continue;
        fragments_.push_back(std::move(fragment));
    }
    std::vector<std::uint8_t> longestFirst(fragments_.size());
    for (std::size_t i = 0; i < fragments_.size(); ++i)
        longestFirst[i] = static_cast<std::uint8_t>(i);
    std::stable_sort(longestFirst.begin(), longestFirst.end(), [this](auto a, auto b) {
        return fragments_[a].size() > fragments_[b].size();
    });
    // Linked from the shortest, so that each list ends up longest first.
    for (auto f = longestFirst.rbegin(); f != longestFirst.rend(); ++f) {
        const std::string& fragment = fragments_[*f];
        std::uint8_t& head = first_[PairOf(fragment[0], fragment[2])];
        next_[*f] = head;
        head = static_cast<std::uint8_t>(*f + 1);
        special_[static_cast<unsigned char>(fragment[0])] = true;
    }
    for (unsigned byte = 0; byte < 32; ++byte)
        special_[byte] = true;
}

void TPackedTexts::Add(std::string_view text) {
    scratch_.clear();
    const char* const bytes = text.data();
    const std::size_t size = text.size();
    // Bytes that neither begin a fragment nor need an escape go over in runs.
    std::size_t plain = 0;
    for (std::size_t at = 0; at < size;) {
        const auto byte = static_cast<unsigned char>(bytes[at]);
        if (!special_[byte]) {
            ++at;
            continue;
        }
        std::size_t code = 0;
        std::size_t length = 1;
        if (byte >= 32) {
            for (std::uint8_t f = at + 2 < size ? first_[PairOf(bytes[at], bytes[at + 2])] : 0;
                 f != 0; f = next_[f - 1]) {
                const std::string& fragment = fragments_[f - 1];
                const std::size_t n = fragment.size();
                if (n <= size - at && bytes[at + n - 1] == fragment[n - 1] &&
                    std::equal(fragment.begin() + 1, fragment.end() - 1, bytes + at + 1)) {
                    code = f;
                    length = n;
                    break;
                }
            }
            if (code == 0) {
                ++at;
                continue;
            }
        }
        scratch_.append(bytes + plain, at - plain);
        if (code != 0) {
            scratch_ += static_cast<char>(code);
        } else {
            scratch_ += static_cast<char>(kEscape);
            scratch_ += bytes[at];
        }
        at += length;
        plain = at;
    }
    scratch_.append(bytes + plain, size - plain);
    if (scratch_.size() > std::numeric_limits<std::uint32_t>::max())
        throw std::length_error("text too large to keep");
    char* at = scratch_.empty() ? nullptr : room_.Room(scratch_.size());
    if (at)
        std::memcpy(at, scratch_.data(), scratch_.size());
    starts_.push_back(at);
    sizes_.push_back(static_cast<std::uint32_t>(scratch_.size()));
    packedBytes_ += scratch_.size();
}

void TPackedTexts::Reserve(std::size_t texts) {
    starts_.reserve(starts_.size() + texts);
    sizes_.reserve(sizes_.size() + texts);
}

void TPackedTexts::Clear() {
    room_.Clear();
    starts_ = {};
    sizes_ = {};
    packedBytes_ = 0;
    scratch_ = {};
}

void TPackedTexts::AppendTo(std::size_t i, std::string& out) const {
    const char* packed = starts_[i];
    const std::size_t size = sizes_[i];
    if (size == 0)
        return;
    std::size_t plain = 0;
    for (std::size_t at = 0; at < size;) {
        const auto byte = static_cast<unsigned char>(packed[at]);
        if (byte >= 32) {
            ++at;
            continue;
        }
        out.append(packed + plain, at - plain);
        if (byte == kEscape && at + 1 < size) {
            out += packed[at + 1];
            at += 2;
        } else {
            if (byte >= 1 && byte <= fragments_.size())
                out += fragments_[byte - 1];
            ++at;
        }
        plain = at;
    }
    out.append(packed + plain, size - plain);
}

std::string TPackedTexts::Text(std::size_t i) const {
    std::string text;
    AppendTo(i, text);
    return text;
}

} // namespace quendry
