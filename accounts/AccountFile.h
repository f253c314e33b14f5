#pragma once
// The names an account file (passwd or group format: "name:..." lines) defines.
// Used only to learn which accounts come from this machine's own files.

#include <string>
#include <unordered_set>

namespace quendry {

// Names of the well-formed lines: text before the first ':' of a line that has one.
// Empty names and lines starting with '#', '+' or '-' (comments, NIS compat entries)
// define nothing. Lines may be of any length and the last one may lack its newline;
// memory stays bounded by the names kept. A missing or unreadable file defines nothing.
std::unordered_set<std::string> ReadAccountFileNames(const std::string& path);

} // namespace quendry
