#pragma once
// Whether users' home directories exist, for the finding of a missing one.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace quendry {

// Asked for every user of one listing. A folder that holds many of the homes asked (such
// as /home) is read once, its names and their kinds, and its homes are answered from that
// reading instead of a look-up each; a home asked again right after is answered again.
// Nothing is mounted on the way (an automounted home that is not mounted stays so).
class THomeDirectories {
  public:
    THomeDirectories();
    ~THomeDirectories();
    THomeDirectories(const THomeDirectories&) = delete;
    THomeDirectories& operator=(const THomeDirectories&) = delete;

    // True when path names a directory (links followed), false when nothing is there or
    // it is no directory; none when the system would not say (a folder on the way that
    // cannot be searched, or no such call on this system): unknown, not missing.
    std::optional<bool> Exists(const std::string& path);

  private:
    struct TState;
    std::unique_ptr<TState> state_;
};

// What a home check found of one user's home.
enum class THomeAnswer : std::uint8_t {
    Unknown, // not asked, or the system would not say
    Missing,
    Exists,
};

// The homes of one listing checked on a thread of its own, so that reading their folders
// and looking them up overlaps the listing. The homes are asked in the listing's order and
// answered in it, by THomeDirectories (or the look-up given, for tests); the answers are
// taken once, at the end. Room for a few batches of paths at a time, whatever the count.
// A look-up that hangs (a file server that does not answer) holds nothing up for longer
// than `stall`: the homes not answered by then stay unknown, those of its batch with it.
class THomeCheck {
  public:
    using TLookUp = std::function<std::optional<bool>(const std::string& path)>;
    explicit THomeCheck(TLookUp lookUp = {},
                        std::chrono::milliseconds stall = std::chrono::seconds(30));
    ~THomeCheck();
    THomeCheck(const THomeCheck&) = delete;
    THomeCheck& operator=(const THomeCheck&) = delete;

    // The next user's home, to be checked.
    void Ask(std::string_view path);
    // The next user's home needs no check: its answer stays unknown.
    void Skip();
    // Every user's answer in the order asked; the check ends with it.
    std::vector<THomeAnswer> Answers();

  private:
    struct TShared;
    struct TBatch;
    // Hands the batch being filled to the thread, and takes the answers it has.
    void Send();
    void Take(TBatch& batch);
    std::shared_ptr<TShared> shared_;
    std::unique_ptr<TBatch> batch_; // being filled
    std::vector<THomeAnswer> answers_;
    std::chrono::milliseconds stall_;
    std::thread thread_;
    std::unique_ptr<THomeDirectories> alone_; // answers here when no thread could start
    bool givenUp_ = false;                    // no more homes are sent
};

} // namespace quendry
