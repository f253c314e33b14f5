#pragma once
// The credentials file smbclient and mount.cifs read: one "key = value" a line with the
// keys username (or user), password (or pass) and domain (or dom, workgroup). Lines
// starting with '#' or ';' and unknown keys are skipped. "username = DOMAIN\name" and
// "name@realm" are taken apart when no domain line is given.

#include "accounts/directory/Secret.h"

#include <string>
#include <string_view>

namespace quendry {

struct TCredentials {
    std::string User;
    std::string Domain;
    TSecret Password;
};

// Parses the file's text. Throws TServiceError (CredentialsFile) when the user name or
// the password is missing; the error never quotes a line.
TCredentials ParseCredentials(std::string_view text);

// Reads and parses the file. Refused (TServiceError, CredentialsFile) when it is not a
// regular file or when its group or others may read it. Its text is wiped from memory
// once parsed.
TCredentials ReadCredentialsFile(const std::string& path);

} // namespace quendry
