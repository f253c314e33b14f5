#pragma once
// Numbers for names: an open-addressing hash index from a name to the number it was
// given when first added (0, 1, 2 ...). Made for the hundreds of thousands of names of a
// directory snapshot: no allocation per name, sized once for the names it will hold.
// The indexed texts must outlive the index.

#include <cstdint>
#include <functional>
#include <string_view>
#include <vector>

namespace quendry {

class TNameIndex {
  public:
    static constexpr std::uint32_t kNone = UINT32_MAX;

    // Room for `capacity` names; adding more is refused (kNone).
    explicit TNameIndex(std::size_t capacity = 0) {
        std::size_t slots = 16;
        while (slots < capacity * 2)
            slots *= 2;
        slots_.assign(slots, kNone);
        names_.reserve(capacity);
        hashes_.reserve(capacity);
        capacity_ = capacity;
    }

    std::uint32_t Find(std::string_view name) const {
        const std::size_t hash = std::hash<std::string_view>{}(name);
        for (std::size_t i = hash & Mask();; i = (i + 1) & Mask()) {
            const std::uint32_t n = slots_[i];
            if (n == kNone || (hashes_[n] == hash && names_[n] == name))
                return n;
        }
    }

    // The number of `name`, giving it the next one when it is new.
    std::uint32_t Add(std::string_view name) {
        const std::size_t hash = std::hash<std::string_view>{}(name);
        for (std::size_t i = hash & Mask();; i = (i + 1) & Mask()) {
            const std::uint32_t n = slots_[i];
            if (n == kNone) {
                if (names_.size() >= capacity_)
                    return kNone;
                slots_[i] = static_cast<std::uint32_t>(names_.size());
                names_.push_back(name);
                hashes_.push_back(hash);
                return slots_[i];
            }
            if (hashes_[n] == hash && names_[n] == name)
                return n;
        }
    }

    std::size_t Size() const { return names_.size(); }
    std::string_view Name(std::uint32_t n) const { return names_[n]; }

  private:
    std::size_t Mask() const { return slots_.size() - 1; }

    std::vector<std::uint32_t> slots_;
    std::vector<std::string_view> names_;
    std::vector<std::size_t> hashes_;
    std::size_t capacity_ = 0;
};

} // namespace quendry
