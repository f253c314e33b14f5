#pragma once
// Program-wide facts gathered once at start-up, and system error texts.

#include "support/StatusCodes.h"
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

} // namespace quendry
