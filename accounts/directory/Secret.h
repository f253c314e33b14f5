#pragma once
// A password in memory: one buffer that is never copied or grown, overwritten with zeros
// as soon as it has served (Wipe) and at the latest when it is destroyed. While a secret
// holds text, the process writes no core file (TNoCoreDump).

#include <cstddef>
#include <memory>
#include <string_view>

namespace quendry {

// While any of these lives, the process is not dumpable: a crash writes no core file and
// other processes of the same user cannot attach to it or read its memory. The last one
// to go puts back the state found by the first. Where the system has no such switch,
// nothing changes.
class TNoCoreDump {
  public:
    TNoCoreDump();
    ~TNoCoreDump();
    TNoCoreDump(const TNoCoreDump&) = delete;
    TNoCoreDump& operator=(const TNoCoreDump&) = delete;
};

class TSecret {
  public:
    TSecret() = default;
    explicit TSecret(std::string_view text);
    // Zeros of this size, to be filled through Data without a copy of the text elsewhere.
    static TSecret OfSize(std::size_t size);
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
    // Present exactly while data_ is.
    std::unique_ptr<TNoCoreDump> noCoreDump_;
};

} // namespace quendry
