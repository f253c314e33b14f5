#pragma once
// One Kerberos request to a KDC over TCP (RFC 4120 7.2.2: each message after its length
// in four bytes), bounded: the connect by its timeout, every wait by the silence allowed
// and the logon's deadline, and a cancel seen within a quarter of a second.

#include "accounts/directory/DcDiscovery.h"

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

namespace quendry {

// The most bytes a KDC's answer may have; far more than a ticket with its PAC takes.
inline constexpr std::uint32_t kMaxKdcReply = 1u << 20;

// Sends the request and returns the KDC's answer, which the Kerberos library then checks.
// Throws TServiceError: NoDcAnswering (refused, closed, silent, the deadline), DcSilent,
// Cancelled, Other (an answer longer than kMaxKdcReply).
std::string ExchangeWithKdc(const std::string& host, std::uint16_t port, std::string_view request,
                            std::chrono::milliseconds connectTimeout,
                            std::chrono::milliseconds silence, const TWaitBounds& bounds);

} // namespace quendry
