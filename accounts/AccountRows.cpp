/*
 * Lays out the nine texts of a row in the order of the table's columns after the image column, so
 * SubItems[i - 1] belongs to column i.
 */
#include "accounts/AccountRows.h"

#include "support/CommaText.h"
#include "support/RegionalFormats.h"

#include <algorithm>

namespace quendry {

TListItem UserRow(const TUserInfo& user, const TStringList& groups) {
    TListItem row;
    row.SubItems = {user.Name,
                    user.Domain,
                    user.SID,
                    SIDTypeName(user.SIDType),
                    DateTimeText(user.LastLogon),
                    std::to_string(user.NumLogons),
                    CommaText(groups),
                    user.FullName,
                    user.Comment};
    row.ImageIndex = UserImage;
    return row;
}

TListItem GroupRow(const TGroupInfo& group, const TStringList& members, int imageIndex) {
    std::string memberText = CommaText(members);
    // This also drops a quote that is part of a name: a,"b c" becomes a,b c, which can no longer
    // be split reliably into names.
    std::erase(memberText, '"');
    TListItem row;
    // The empty texts hold their columns' places; without them the comment would slide under
    // another caption.
    row.SubItems = {group.Name,
                    group.Domain,
                    group.SID,
                    SIDTypeName(group.SIDType),
                    "",
                    "",
                    std::move(memberText),
                    "",
                    group.Comment};
    row.ImageIndex = imageIndex;
    return row;
}

} // namespace quendry
