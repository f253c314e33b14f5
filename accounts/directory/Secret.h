#pragma once
// A password in memory: one buffer that is never copied or grown, overwritten with zeros
// as soon as it has served (Wipe) and at the latest when it is destroyed.

#include <cstddef>
#include <memory>
#include <string_view>

namespace quendry {

class TSecret {
  public:
    TSecret() = default;
    explicit TSecret(std::string_view text);
    ~TSecret() { Wipe(); }
    TSecret(const TSecret&) = delete;
    TSecret& operator=(const TSecret&) = delete;
    TSecret(TSecret&& other) noexcept;
    TSecret& operator=(TSecret&& other) noexcept;

    // The text; valid until Wipe or destruction.
    std::string_view View() const { return {data_.get(), size_}; }
    char* Data() { return data_.get(); }
    std::size_t Size() const { return size_; }
    bool Empty() const { return size_ == 0; }
    void Wipe() noexcept;

  private:
    std::unique_ptr<char[]> data_;
    std::size_t size_ = 0;
};

} // namespace quendry
