#pragma once
// The texts of one account-table row, built from an account record.

#include "accounts/Tovrek_AccountsNT.h"
#include "support/Tovrek_CtrlRtns.h"

#include <array>
#include <string>
#include <string_view>

namespace quendry {

// Row images: which picture of the table's image list a row shows.
inline constexpr int UserImage = 0;
inline constexpr int LocalGroupImage = 1;
inline constexpr int GlobalGroupImage = 2;

// Captions of the table's ten columns; the image column has none.
inline constexpr std::array<std::string_view, 10> AccountColumnCaptions{
    "",           "Name",        "Domain",     "SID",       "SID Type",
    "Last Logon", "Logon Count", "Membership", "Full name", "Comment"};

// A user row: name, domain, SID, SID type, last logon date text (program-wide regional
// formats), logon count, comma text of its groups, full name, comment; image 0.
TListItem UserRow(const TUserInfo& user, const TStringList& groups);

// A group row: logon, count and full name empty; the members' comma text loses every
// double quote, so a member with a blank in its name shows unquoted.
TListItem GroupRow(const TGroupInfo& group, const TStringList& members, int imageIndex);

} // namespace quendry
