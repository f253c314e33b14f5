#pragma once
// The header line of the semicolon file: every exported caption in column order.

#include <string>

namespace quendry::testing {

inline const std::string SemicolonHeaderLine =
    "Name;Domain;SID;SID Type;Last Logon;Logon Count;Membership;Full name;Comment\r\n";

} // namespace quendry::testing
