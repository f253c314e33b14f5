#pragma once
// Values placed into LDAP search filters, escaped as RFC 4515 asks: '*', '(', ')', '\'
// and NUL become a backslash and two hex digits, so a name can never widen or break the
// filter it is put into.

#include <string>
#include <string_view>

namespace quendry {

std::string LdapFilterEscape(std::string_view value);

} // namespace quendry
