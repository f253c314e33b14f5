#pragma once
// Program-wide facts gathered once at start-up, and system error texts.

#include "support/SystemErrorText.h"

#include <cstdint>
#include <string>

namespace quendry {

// Upper-case name of this machine; empty until InitMachineName has run.
extern std::string MachineName;

// The machine name rule: ASCII letters upper-cased, everything else kept.
std::string MachineNameFrom(const std::string& hostName);

// Fills MachineName from the system. Runs once at start-up.
void InitMachineName();

// English message for an error code of the account service or of the C library;
// empty when there is none.
std::string SystemErrorText(std::uint32_t code);

// Error codes our account service reports (same values as the Windows ones).
inline constexpr std::uint32_t NERR_Success = 0;
inline constexpr std::uint32_t ERROR_MORE_DATA = 234;
inline constexpr std::uint32_t ERROR_NONE_MAPPED = 1332;
inline constexpr std::uint32_t NERR_GroupNotFound = 2220;
inline constexpr std::uint32_t NERR_UserNotFound = 2221;

} // namespace quendry
