#pragma once
// The credentials prompt of a refresh that runs on a worker thread, asked where dialogs
// live: the window supplies this as the domain service's prompt.

#include "accounts/directory/CredentialsFile.h"

#include <atomic>
#include <functional>
#include <optional>

namespace quendry {

// Runs ask on the application's thread (where dialogs live) for a worker thread and waits
// for its answer: the value, or what it threw. Nothing once cancel is set; an answer that
// comes after that is dropped. On the application's thread itself, just calls ask.
std::optional<TCredentials>
AskOnApplicationThread(const std::function<std::optional<TCredentials>()>& ask,
                       const std::atomic<bool>* cancel);

} // namespace quendry
