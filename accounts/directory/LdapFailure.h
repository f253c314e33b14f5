#pragma once
// What the program says when talking to a domain controller fails: libldap's result codes,
// and the sub-codes AD and Samba give a refused bind, turned into the kinds and texts of
// TServiceError. Codes are passed as libldap's numbers, so this header needs none of its
// headers.

#include "accounts/ServiceError.h"
#include "accounts/directory/LdapServer.h"

#include <chrono>
#include <cstddef>
#include <string>
#include <string_view>

namespace quendry {

// Text from a server made fit for a one-line message: control characters (C0 and DEL)
// become spaces and anything past `limit` bytes is cut off with "...".
std::string ServerText(std::string_view text, std::size_t limit = 200);

// The error for result `code` that ended `during` ("searching DC=example,DC=com") at
// `server`. `diagnostic` is the server's own message made fit by ServerText, or empty.
TServiceError LdapFailure(const TLdapServer& server, int code, const std::string& diagnostic,
                          const std::string& during);
// A request that did not finish within `limit` in all.
TServiceError LdapDeadlineFailure(const TLdapServer& server, std::chrono::milliseconds limit,
                                  const std::string& during);
// The caller asked the reading to stop.
TServiceError LdapCancelled();
// TLS was refused because the server's certificate could not be verified.
TServiceError LdapCertificateRefused(const TLdapServer& server);

} // namespace quendry
