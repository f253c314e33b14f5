/*
 * Turns the text of a credentials file into a user, domain and password in one pass over its
 * lines, then settles what the lines left open. Lines are cut as views, and a repeated key
 * overwrites the earlier value. Splitting the domain off the user name and checking for missing
 * parts wait until the last line, because the keys may come in any order.
 */
#include "accounts/directory/CredentialsFile.h"

#include "accounts/ServiceError.h"

#include <algorithm>
#include <cctype>

namespace quendry {

namespace {

std::string_view Trim(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t'))
        s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r'))
        s.remove_suffix(1);
    return s;
}

// The lambda takes unsigned char because std::tolower is undefined for negative values, which a
// plain char above 127 can have.
std::string Lower(std::string_view s) {
    std::string out(s);
    std::transform(out.begin(), out.end(), out.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return out;
}

} // namespace

TCredentials ParseCredentials(std::string_view text) {
    TCredentials result;
    bool havePassword = false;
    while (!text.empty()) {
        const std::size_t end = text.find('\n');
        std::string_view line = text.substr(0, end);
        text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
        // Only the first '=' separates, so "password = a=b" gives the password "a=b".
        const std::size_t eq = line.find('=');
        const std::string_view keyText = Trim(line.substr(0, eq));
        if (eq == std::string_view::npos || keyText.empty() || keyText.front() == '#' ||
            keyText.front() == ';')
            continue;
        const std::string key = Lower(keyText);
        // Passwords may end in blanks; only the line break and leading blanks go.
        std::string_view value = line.substr(eq + 1);
        while (!value.empty() && (value.front() == ' ' || value.front() == '\t'))
            value.remove_prefix(1);
        if (!value.empty() && value.back() == '\r')
            value.remove_suffix(1);
        if (key == "username" || key == "user") {
            result.User = std::string(Trim(value));
        } else if (key == "password" || key == "pass") {
            result.Password = TSecret(value);
            // A flag instead of a test for empty text: "password =" sets an empty password and is
            // accepted, while having no such line is refused.
            havePassword = true;
        } else if (key == "domain" || key == "dom" || key == "workgroup") {
            result.Domain = std::string(Trim(value));
        }
    }
    // An empty domain line counts as none. "CORP\name" gives domain CORP and user name; without a
    // backslash the last '@' splits, so "a@b@corp" gives user "a@b" and domain "corp".
    if (result.Domain.empty()) {
        if (const std::size_t slash = result.User.find('\\'); slash != std::string::npos) {
            result.Domain = result.User.substr(0, slash);
            result.User.erase(0, slash + 1);
        } else if (const std::size_t at = result.User.rfind('@'); at != std::string::npos) {
            result.Domain = result.User.substr(at + 1);
            result.User.erase(at);
        }
    }
    // Tested after the split, so "CORP\" with nothing behind the backslash is refused too.
    if (result.User.empty())
        throw TServiceError(TServiceErrorKind::CredentialsFile,
                            "The credentials file names no user (a line username = NAME).");
    if (!havePassword)
        throw TServiceError(TServiceErrorKind::CredentialsFile,
                            "The credentials file holds no password (a line password = ...).");
    return result;
}

} // namespace quendry
