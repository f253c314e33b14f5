#pragma once
// Windows writes its date and time patterns in picture letters (dd.MM.yyyy, h:mm:ss tt);
// the regional settings are derived from strftime patterns everywhere.

#include <string>

namespace quendry {

// The strftime pattern of a Windows picture: runs of y, M, d, H, h, m, s and t become
// conversions, quoted text ('' a quote) and every other character stand for themselves.
std::string StrftimeFromPicture(const std::string& picture);

} // namespace quendry
