#pragma once
// The names an account file (passwd or group format: "name:..." lines) defines.
// Used only to learn which accounts come from this machine's own files.

#include <functional>
#include <string>
#include <string_view>
#include <unordered_set>

namespace quendry {

// Names of the well-formed lines: text before the first ':' of a line that has one.
// Empty names and lines starting with '#', '+' or '-' (comments, NIS compat entries)
// define nothing. Lines may be of any length and the last one may lack its newline;
// memory stays bounded by the names kept. A missing or unreadable file defines nothing.
std::unordered_set<std::string> ReadAccountFileNames(const std::string& path);
// The same names, each handed to `take` as it is read (duplicates included).
void ForEachAccountFileName(const std::string& path,
                            const std::function<void(std::string_view)>& take);

} // namespace quendry
