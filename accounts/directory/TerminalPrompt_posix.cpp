// The password asked for on the controlling terminal with its echo off, as passwd and
// kinit ask. Standard input and output are left alone: they may carry the export. Ctrl+C,
// Ctrl+\ and Ctrl+Z at the password put echo back on before they take effect.

#include "accounts/ServiceError.h"
#include "accounts/directory/Secret.h"
#include "accounts/directory/TerminalPrompt.h"
#include "support/PosixFile.h"

#include <array>
#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <poll.h>
#include <string.h> // explicit_bzero
#include <termios.h>
#include <unistd.h>

namespace quendry {

namespace {

// The signals a user sends from the keyboard. While the password is read they are caught,
// so that echo is back on before any of them takes effect.
constexpr std::array<int, 3> PromptSignals{SIGINT, SIGQUIT, SIGTSTP};

volatile sig_atomic_t CaughtSignal = 0;

extern "C" void NoteSignal(int signal) {
    CaughtSignal = signal;
}

// Catches the keyboard's signals (those not ignored) and blocks them outside the wait for
// input, so that none slips in between a check and a read; puts everything back when gone.
class TSignalCatch {
  public:
    TSignalCatch() {
        CaughtSignal = 0;
        sigemptyset(&blocked_);
        for (std::size_t i = 0; i < PromptSignals.size(); ++i) {
            struct sigaction current {};
            ::sigaction(PromptSignals[i], nullptr, &current);
            if (current.sa_handler == SIG_IGN)
                continue;
            struct sigaction catcher {};
            catcher.sa_handler = NoteSignal;
            sigemptyset(&catcher.sa_mask);
            catcher.sa_flags = 0; // no SA_RESTART: the wait must end
            ::sigaction(PromptSignals[i], &catcher, &previous_[i]);
            installed_[i] = true;
            sigaddset(&blocked_, PromptSignals[i]);
        }
        ::sigprocmask(SIG_BLOCK, &blocked_, &savedMask_);
    }
    ~TSignalCatch() {
        for (std::size_t i = 0; i < PromptSignals.size(); ++i)
            if (installed_[i])
                ::sigaction(PromptSignals[i], &previous_[i], nullptr);
        ::sigprocmask(SIG_SETMASK, &savedMask_, nullptr);
    }
    TSignalCatch(const TSignalCatch&) = delete;
    TSignalCatch& operator=(const TSignalCatch&) = delete;

    // The mask to wait with: the caught signals let through.
    const sigset_t& WaitMask() const { return savedMask_; }

  private:
    std::array<struct sigaction, PromptSignals.size()> previous_{};
    std::array<bool, PromptSignals.size()> installed_{};
    sigset_t blocked_{};
    sigset_t savedMask_{};
};

enum class TRead { Line, End, Signal };

// One line into buffer without its line end. What does not fit is read and dropped. With a
// signal catch, the wait for input ends when one of its signals arrives.
template <std::size_t N>
TRead ReadLine(int fd, std::array<char, N>& buffer, std::size_t& length,
               const TSignalCatch* signals = nullptr) {
    length = 0;
    for (;;) {
        if (signals) {
            if (CaughtSignal != 0)
                return TRead::Signal;
            pollfd input{fd, POLLIN, 0};
            const int ready = ::ppoll(&input, 1, nullptr, &signals->WaitMask());
            if (ready < 0 && errno == EINTR)
                continue;
            if (ready < 0)
                return TRead::End;
        }
        char c = 0;
        if (ReadSome(fd, &c, 1) <= 0)
            return TRead::End;
        if (c == '\n' || c == '\r')
            return TRead::Line;
        if (length < buffer.size())
            buffer[length++] = c;
    }
}

} // namespace

std::optional<TCredentials> AskCredentialsOnTerminal(const std::string& realm) {
    const TFile tty = TFile::Open("/dev/tty", O_RDWR | O_NOCTTY).File;
    if (!tty.IsOpen())
        throw TServiceError(TServiceErrorKind::NoTicket,
                            "No Kerberos ticket and no terminal to ask for a password on: "
                            "use --authentication-file FILE, or kinit first");

    tty.WriteAll("User name for " + realm + ": ");
    std::array<char, 512> name{};
    std::size_t nameLength = 0;
    if (ReadLine(tty.Fd(), name, nameLength) != TRead::Line || nameLength == 0)
        return std::nullopt;

    TNoCoreDump noCoreDump;
    std::array<char, 512> password{};
    std::size_t passwordLength = 0;
    TRead read = TRead::End;
    // A stop (Ctrl+Z) and a later continue ask again; bounded so that a stream of signals
    // cannot keep the prompt forever.
    for (int attempt = 0; attempt < 16; ++attempt) {
        int signal = 0;
        {
            const TSignalCatch signals;
            termios saved{};
            const bool isTerminal = ::tcgetattr(tty.Fd(), &saved) == 0;
            if (isTerminal) {
                termios quiet = saved;
                quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHOE | ECHOK | ECHONL);
                ::tcsetattr(tty.Fd(), TCSAFLUSH, &quiet);
            }
            tty.WriteAll("Password: ");
            read = ReadLine(tty.Fd(), password, passwordLength, &signals);
            if (isTerminal)
                ::tcsetattr(tty.Fd(), TCSAFLUSH, &saved);
            tty.WriteAll("\n");
            signal = CaughtSignal;
        }
        if (read != TRead::Signal)
            break;
        // Echo is on and the previous handlers are back: the signal now does what it
        // would have done without the prompt.
        explicit_bzero(password.data(), password.size());
        passwordLength = 0;
        ::raise(signal);
        if (signal != SIGTSTP)
            break;
    }

    std::optional<TCredentials> credentials;
    if (read == TRead::Line) {
        credentials.emplace();
        credentials->User.assign(name.data(), nameLength);
        credentials->Password = TSecret(std::string_view(password.data(), passwordLength));
    }
    explicit_bzero(password.data(), password.size());
    return credentials;
}

} // namespace quendry
