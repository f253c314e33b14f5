#pragma once
// Numbers for names: an open-addressing hash index from a name to the number it was
// given when first added (0, 1, 2 ...). Made for the hundreds of thousands of names of a
// directory snapshot: no allocation per name. The indexed texts must outlive the index.

#include <cstdint>
#include <cstring>
#include <functional>
#include <string_view>
#include <vector>

namespace quendry {

class TNameIndex {
  public:
    static constexpr std::uint32_t kNone = UINT32_MAX;

    // `expected`: how many names it will likely hold (it grows beyond that if need be).
    explicit TNameIndex(std::size_t expected = 0) {
        Rehash(SlotsFor(expected));
        names_.reserve(expected);
    }

    std::uint32_t Find(std::string_view name) const { return Find(name, Hash(name)); }
    // The same with the name's hash (HashOf) already taken.
    std::uint32_t Find(std::string_view name, std::uint32_t hash) const {
        for (std::size_t i = hash & Mask();; i = (i + 1) & Mask()) {
            const std::uint32_t n = slots_[i];
            if (n == kNone || names_[n].Is(hash, name))
                return n;
        }
    }

    // The number of `name`, giving it the next one when it is new; kNone when the index
    // already holds as many names as a number can count.
    std::uint32_t Add(std::string_view name) { return Add(name, Hash(name)); }
    std::uint32_t Add(std::string_view name, std::uint32_t hash) {
        for (std::size_t i = hash & Mask();; i = (i + 1) & Mask()) {
            const std::uint32_t n = slots_[i];
            if (n != kNone) {
                if (names_[n].Is(hash, name))
                    return n;
                continue;
            }
            if (names_.size() >= kNone - 1 || name.size() > UINT32_MAX)
                return kNone;
            const auto added = static_cast<std::uint32_t>(names_.size());
            names_.push_back({name.data(), hash, static_cast<std::uint32_t>(name.size())});
            slots_[i] = added;
            if (names_.size() * 2 > slots_.size()) // keep probes short: at most half full
                Rehash(slots_.size() * 2);
            return added;
        }
    }

    std::size_t Size() const { return names_.size(); }

    static std::uint32_t HashOf(std::string_view name) { return Hash(name); }
    // Lookups of many names wait on memory: one that is to come can have what its first
    // probe reads fetched meanwhile, its slot first, then the entry there, then the text.
    void PrefetchSlot(std::uint32_t hash) const { __builtin_prefetch(&slots_[hash & Mask()]); }
    void PrefetchEntry(std::uint32_t hash) const {
        if (const std::uint32_t n = slots_[hash & Mask()]; n != kNone)
            __builtin_prefetch(&names_[n]);
    }
    void PrefetchText(std::uint32_t hash) const {
        if (const std::uint32_t n = slots_[hash & Mask()]; n != kNone)
            __builtin_prefetch(names_[n].Data);
    }
    std::string_view Name(std::uint32_t n) const { return {names_[n].Data, names_[n].Size}; }

  private:
    // 32 bits of the hash: they pick among up to 2^32 slots and rule out most unequal
    // names, at half the room per name.
    static std::uint32_t Hash(std::string_view name) {
        return static_cast<std::uint32_t>(std::hash<std::string_view>{}(name));
    }
    // No name here is "slots" alone: Qt defines that word as a macro, and the window
    // includes this header after Qt's.
    static std::size_t SlotsFor(std::size_t names) {
        std::size_t count = 16;
        while (count < names * 2)
            count *= 2;
        return count;
    }
    std::size_t Mask() const { return slots_.size() - 1; }
    void Rehash(std::size_t count) {
        slots_.assign(count, kNone);
        for (std::uint32_t n = 0; n < names_.size(); ++n) {
            std::size_t i = names_[n].Hash & Mask();
            while (slots_[i] != kNone)
                i = (i + 1) & Mask();
            slots_[i] = n;
        }
    }

    // A name with its hash side by side: a probe that finds a number reads one entry, and
    // the entry takes the room of a view.
    struct TEntry {
        const char* Data;
        std::uint32_t Hash;
        std::uint32_t Size;
        bool Is(std::uint32_t hash, std::string_view name) const {
            return Hash == hash && Size == name.size() &&
                   (Size == 0 || std::memcmp(Data, name.data(), Size) == 0);
        }
    };
    std::vector<std::uint32_t> slots_;
    std::vector<TEntry> names_;
};

} // namespace quendry
