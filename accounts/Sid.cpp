/*
 * Builds SIDs in their byte layout, takes them apart and writes them as text. Make and FromBytes
 * both leave an array of exactly 8 + 4 * count bytes, with a copy of its authority beside it, and
 * the accessors rely on that length when they index. A default SID has no bytes and reads as
 * authority 0 with no sub-authorities.
 */
#include "accounts/Sid.h"

#include <algorithm>
#include <cstdio>

namespace quendry {

namespace {

constexpr std::size_t HeaderSize = 8; // revision, count, six authority bytes
// The count is stored in one byte.
constexpr std::size_t MaxSubAuthorities = 255;

} // namespace

TSid TSid::Make(std::uint64_t authority, const std::vector<std::uint32_t>& subAuthorities) {
    return Make(authority, subAuthorities.data(), subAuthorities.size());
}

TSid TSid::Make(std::uint64_t authority, std::initializer_list<std::uint32_t> subAuthorities) {
    return Make(authority, subAuthorities.begin(), subAuthorities.size());
}

TSid TSid::Make(std::uint64_t authority, const std::uint32_t* subAuthorities, std::size_t size) {
    // Entries past the limit are dropped: 300 given leave 255 and a SID of 1028 bytes.
    const std::size_t count = std::min(size, MaxSubAuthorities);
    TSid sid;
    sid.bytes_.reserve(HeaderSize + 4 * count);
    sid.bytes_.push_back(1);
    sid.bytes_.push_back(static_cast<std::uint8_t>(count));
    // Most significant byte first: authority 5 becomes 0, 0, 0, 0, 0, 5. Bits above the low 48 are
    // lost.
    for (int shift = 40; shift >= 0; shift -= 8)
        sid.bytes_.push_back(static_cast<std::uint8_t>(authority >> shift));
    // Least significant byte first: 544 (0x220) becomes 0x20, 0x02, 0, 0.
    for (std::size_t i = 0; i < count; ++i)
        for (int shift = 0; shift < 32; shift += 8)
            sid.bytes_.push_back(static_cast<std::uint8_t>(subAuthorities[i] >> shift));
    std::copy_n(sid.bytes_.begin() + 2, 6, sid.authority_.Value.begin());
    return sid;
}

bool TSid::FromBytes(const std::vector<std::uint8_t>& bytes, TSid& sid) {
    sid = TSid();
    // The size is tested first, so that bytes[1] exists when it is read. A count of 2 needs
    // exactly 16 bytes; trailing bytes are refused too.
    if (bytes.size() < HeaderSize || bytes.size() != HeaderSize + 4 * std::size_t{bytes[1]})
        return false;
    sid.bytes_ = bytes;
    std::copy_n(sid.bytes_.begin() + 2, 6, sid.authority_.Value.begin());
    return true;
}

const SID_IDENTIFIER_AUTHORITY& GetSidIdentifierAuthority(const TSid& sid) {
    return sid.authority_;
}

std::uint8_t GetSidSubAuthorityCount(const TSid& sid) {
    return sid.IsValid() ? sid.Bytes()[1] : 0;
}

std::uint32_t GetSidSubAuthority(const TSid& sid, std::uint32_t index) {
    if (index >= GetSidSubAuthorityCount(sid))
        return 0;
    const auto* p = sid.Bytes().data() + HeaderSize + 4 * std::size_t{index};
    // Widened before the shift, since a byte promoted to int could overflow at << 24.
    return std::uint32_t{p[0]} | std::uint32_t{p[1]} << 8 | std::uint32_t{p[2]} << 16 |
           std::uint32_t{p[3]} << 24;
}

std::uint32_t GetLengthSid(const TSid& sid) {
    return static_cast<std::uint32_t>(sid.Bytes().size());
}

std::string SIDToText(const TSid& sid) {
    // The revision is not read: every SID is written as revision 1.
    std::string text = "S-1-";
    const auto& a = GetSidIdentifierAuthority(sid).Value;
    if (a[0] == 0 && a[1] == 0) {
        const std::uint32_t low = std::uint32_t{a[2]} << 24 | std::uint32_t{a[3]} << 16 |
                                  std::uint32_t{a[4]} << 8 | std::uint32_t{a[5]};
        text += std::to_string(low);
    } else {
        // Too large for 32 bits: the whole 48-bit value in hex, as Windows writes it.
        char hex[15];
        // Two characters of prefix, twelve digits and the closing null fill the 15 bytes exactly.
        std::snprintf(hex, sizeof hex, "0x%02x%02x%02x%02x%02x%02x", a[0], a[1], a[2], a[3], a[4],
                      a[5]);
        text += hex;
    }
    const std::uint8_t count = GetSidSubAuthorityCount(sid);
    // Authority 5 with 32 and 544 gives "S-1-5-32-544"; an empty SID gives "S-1-0".
    for (std::uint32_t i = 0; i < count; ++i) {
        text += '-';
        text += std::to_string(GetSidSubAuthority(sid, i));
    }
    return text;
}

} // namespace quendry
