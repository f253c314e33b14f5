#pragma once
// A security identifier in the Windows byte layout: revision, sub-authority count,
// six-byte identifier authority (most significant first), then 32-bit sub-authorities
// (little-endian). Accessors carry the names of the system calls they stand for.

#include <array>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

namespace quendry {

struct SID_IDENTIFIER_AUTHORITY {
    std::array<std::uint8_t, 6> Value{};
};

class TSid {
  public:
    TSid() = default;
    // A revision-1 SID with the given authority (low 48 bits) and sub-authorities.
    // At most 255 sub-authorities are kept.
    static TSid Make(std::uint64_t authority, const std::vector<std::uint32_t>& subAuthorities);
    // The same without a vector to build first: a refresh makes one SID per account.
    static TSid Make(std::uint64_t authority, std::initializer_list<std::uint32_t> subAuthorities);
    // A SID from its bytes; false (and an empty SID) when the bytes are not a whole SID.
    static bool FromBytes(const std::vector<std::uint8_t>& bytes, TSid& sid);

    const std::vector<std::uint8_t>& Bytes() const { return bytes_; }
    bool IsValid() const { return bytes_.size() >= 8; }

  private:
    static TSid Make(std::uint64_t authority, const std::uint32_t* subAuthorities,
                     std::size_t size);
    friend const SID_IDENTIFIER_AUTHORITY& GetSidIdentifierAuthority(const TSid& sid);

    std::vector<std::uint8_t> bytes_;
    // A copy of bytes 2..7, so the authority can be handed out by reference.
    SID_IDENTIFIER_AUTHORITY authority_;
};

const SID_IDENTIFIER_AUTHORITY& GetSidIdentifierAuthority(const TSid& sid);
std::uint8_t GetSidSubAuthorityCount(const TSid& sid);
// 0 when index is not below the count.
std::uint32_t GetSidSubAuthority(const TSid& sid, std::uint32_t index);
std::uint32_t GetLengthSid(const TSid& sid);

// "S-1-" + authority + "-" sub-authorities, all unsigned decimal. An authority whose two
// top bytes are not zero is written as "0x" and twelve hex digits.
std::string SIDToText(const TSid& sid);

} // namespace quendry
