#pragma once
// Whether users' home directories exist, for the finding of a missing one.

#include <memory>
#include <optional>
#include <string>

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

} // namespace quendry
