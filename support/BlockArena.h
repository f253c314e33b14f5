#pragma once
// Room for many small texts in blocks of a megabyte: one allocation a block, not one a
// text, and what was placed never moves while the arena lives.

#include <cstddef>
#include <memory>
#include <vector>

namespace quendry {

class TBlockArena {
  public:
    // Room for size bytes. A piece larger than a quarter block gets a block of its own and
    // the current one stays open for the small ones.
    char* Room(std::size_t size) {
        if (size > left_) {
            if (size > kBlockSize / 4) {
                blocks_.push_back(std::make_unique<char[]>(size));
                return blocks_.back().get();
            }
            blocks_.push_back(std::make_unique<char[]>(kBlockSize));
            free_ = blocks_.back().get();
            left_ = kBlockSize;
        }
        char* at = free_;
        free_ += size;
        left_ -= size;
        return at;
    }
    // Frees every block: a new filling may be much smaller.
    void Clear() {
        blocks_ = std::vector<std::unique_ptr<char[]>>();
        free_ = nullptr;
        left_ = 0;
    }

  private:
    static constexpr std::size_t kBlockSize = 1 << 20;
    std::vector<std::unique_ptr<char[]>> blocks_;
    char* free_ = nullptr;
    std::size_t left_ = 0;
};

} // namespace quendry
