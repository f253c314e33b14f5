// The user name and password asked for on the controlling terminal, the password with its
// echo off, through libbsd's readpassphrase(3): standard input and output are left alone,
// as they may carry the export. Whatever signal ends or stops the prompt (INT, QUIT, TSTP,
// TERM, HUP, ALRM, PIPE, TTIN, TTOU), the terminal is put back before it takes effect; after
// a stop the prompt asks again.

#include "accounts/ServiceError.h"
#include "accounts/directory/Secret.h"
#include "accounts/directory/TerminalPrompt.h"

#include <bsd/readpassphrase.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <string.h> // explicit_bzero

namespace quendry {

namespace {

// The longest user name or password taken. readpassphrase drops what does not fit its
// buffer, so the buffer holds one more: a text that fills it was longer, and is refused
// rather than cut, since a cut password would be sent as if it were the one typed.
constexpr std::size_t MaxLength = 512;

// Wipes the buffer when it goes, however the prompt ends.
template <std::size_t N> class TWipedBuffer {
  public:
    TWipedBuffer() = default;
    ~TWipedBuffer() { explicit_bzero(bytes_.data(), bytes_.size()); }
    TWipedBuffer(const TWipedBuffer&) = delete;
    TWipedBuffer& operator=(const TWipedBuffer&) = delete;
    char* Data() { return bytes_.data(); }
    std::size_t Size() const { return bytes_.size(); }

  private:
    std::array<char, N> bytes_{};
};

using TPromptBuffer = TWipedBuffer<MaxLength + 2>;

// One line asked for; none when there is no terminal to ask on or the read failed.
std::optional<std::string_view> Ask(const char* prompt, TPromptBuffer& buffer, int flags,
                                    const char* what) {
    if (::readpassphrase(prompt, buffer.Data(), buffer.Size(), flags | RPP_REQUIRE_TTY) ==
        nullptr) {
        if (errno == ENOTTY || errno == ENXIO || errno == ENOENT)
            throw TServiceError(TServiceErrorKind::NoTicket,
                                "No Kerberos ticket and no terminal to ask for a password on: "
                                "use --authentication-file FILE, or kinit first");
        return std::nullopt;
    }
    const std::size_t length = ::strnlen(buffer.Data(), buffer.Size());
    if (length > MaxLength)
        throw TServiceError(TServiceErrorKind::Other,
                            std::string("The ") + what + " is longer than " +
                                std::to_string(MaxLength) + " characters: refused, not cut");
    return std::string_view(buffer.Data(), length);
}

} // namespace

std::optional<TCredentials> AskCredentialsOnTerminal(const std::string& realm) {
    const std::string namePrompt = "User name for " + realm + ": ";
    TPromptBuffer name;
    const std::optional<std::string_view> user =
        Ask(namePrompt.c_str(), name, RPP_ECHO_ON, "user name");
    if (!user || user->empty())
        return std::nullopt;

    TNoCoreDump noCoreDump;
    TPromptBuffer password;
    const std::optional<std::string_view> typed =
        Ask("Password: ", password, RPP_ECHO_OFF, "password");
    if (!typed)
        return std::nullopt;
    std::optional<TCredentials> credentials;
    credentials.emplace();
    credentials->User.assign(*user);
    credentials->Password = TSecret(*typed);
    return credentials;
}

} // namespace quendry
