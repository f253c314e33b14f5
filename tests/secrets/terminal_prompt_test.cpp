// The password prompt on a pseudo-terminal: echo is off while the password is typed and back
// on before Ctrl+C, Ctrl+\, Ctrl+Z or any signal that ends or stops the prompt takes effect. The
// prompt runs in a child that has the terminal as its controlling terminal; the test types on the
// other side. The password is a made-up marker that the test never prints.

#include "accounts/directory/DomainAccounts.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <ostream>
#include <poll.h>
#include <pty.h>
#include <string>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

using namespace quendry;

namespace {

constexpr const char* Password = "pty-marker-4711";
constexpr auto Patience = std::chrono::seconds(10);

// Reports, from a SIGTSTP handler of the program's own, whether echo was on when it ran.
int EchoReportFd = -1;
extern "C" void ReportEcho(int) {
    const int tty = ::open("/dev/tty", O_RDONLY | O_NOCTTY);
    termios state{};
    const char on =
        (tty >= 0 && ::tcgetattr(tty, &state) == 0 && (state.c_lflag & ECHO)) ? '1' : '0';
    if (tty >= 0)
        ::close(tty);
    [[maybe_unused]] const ssize_t n = ::write(EchoReportFd, &on, 1);
}

class TerminalPrompt : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_EQ(::openpty(&master_, &slave_, slaveName_, nullptr, nullptr), 0);
        ASSERT_EQ(::pipe2(report_, O_CLOEXEC), 0);
    }
    void TearDown() override {
        if (child_ > 0) {
            ::kill(child_, SIGKILL);
            ::waitpid(child_, nullptr, 0);
        }
        for (int fd : {master_, slave_, report_[0], report_[1]})
            if (fd >= 0)
                ::close(fd);
    }

    // The prompt in a child whose controlling terminal is the pseudo-terminal. It ends with 0
    // when it read alice and the expected password, 1 when it read something else or
    // nothing, 3 when the prompt raised (its message goes to the report pipe). With a
    // handled signal, the program's own handler for it reports whether echo was on.
    void StartPrompt(int handledSignal = 0) {
        child_ = ::fork();
        ASSERT_GE(child_, 0);
        if (child_ == 0) {
            ::setsid();
            const int tty = ::open(slaveName_, O_RDWR); // becomes the controlling terminal
            if (tty < 0)
                ::_exit(2);
            const rlimit noCore{0, 0};
            ::setrlimit(RLIMIT_CORE, &noCore);
            if (handledSignal != 0) {
                EchoReportFd = report_[1];
                struct sigaction action {};
                action.sa_handler = ReportEcho;
                sigemptyset(&action.sa_mask);
                ::sigaction(handledSignal, &action, nullptr);
            }
            try {
                const auto credentials = AskCredentialsOnTerminal("EXAMPLE.COM");
                const bool right = credentials && credentials->User == "alice" &&
                                   credentials->Password.View() == expected_;
                ::_exit(right ? 0 : 1);
            } catch (const std::exception& e) {
                [[maybe_unused]] const ssize_t n =
                    ::write(report_[1], e.what(), std::strlen(e.what()));
                ::_exit(3);
            }
        }
    }

    // What the child reported, read once it has ended.
    std::string Report() {
        ::close(report_[1]);
        report_[1] = -1;
        std::string text;
        char buffer[256];
        ssize_t n;
        while ((n = ::read(report_[0], buffer, sizeof buffer)) > 0)
            text.append(buffer, static_cast<std::size_t>(n));
        return text;
    }

    // Reads what the child writes until text has come; bounded in time.
    bool WaitFor(const std::string& text) {
        const auto deadline = std::chrono::steady_clock::now() + Patience;
        while (seen_.find(text) == std::string::npos) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0)
                return false;
            pollfd in{master_, POLLIN, 0};
            if (::poll(&in, 1, static_cast<int>(left.count())) <= 0)
                continue;
            char buffer[256];
            const ssize_t n = ::read(master_, buffer, sizeof buffer);
            if (n <= 0)
                return false;
            seen_.append(buffer, static_cast<std::size_t>(n));
        }
        seen_.erase(0, seen_.find(text) + text.size());
        return true;
    }

    void Type(const std::string& text) {
        ASSERT_EQ(::write(master_, text.data(), text.size()), static_cast<ssize_t>(text.size()));
    }

    bool EchoOn() const {
        termios state{};
        return ::tcgetattr(slave_, &state) == 0 && (state.c_lflag & ECHO) != 0;
    }

    // The child's end, waited for a bounded time.
    std::optional<int> WaitForChild() {
        const auto deadline = std::chrono::steady_clock::now() + Patience;
        while (std::chrono::steady_clock::now() < deadline) {
            int status = 0;
            const pid_t done = ::waitpid(child_, &status, WNOHANG);
            if (done == child_) {
                child_ = -1;
                return status;
            }
            ::usleep(10000);
        }
        return std::nullopt;
    }

    // Whether the child sits in read(2): /proc/<pid>/syscall starts with its number.
    bool Reading() const {
        std::ifstream syscall("/proc/" + std::to_string(child_) + "/syscall");
        long number = -1;
        return syscall >> number && number == SYS_read;
    }

    // Up to the password prompt, with echo found off there. The prompt is written just
    // before the read: a key or signal between the two is taken only with the next line
    // (readpassphrase's way), so the test waits, bounded, until the read has begun.
    void ReachPassword() {
        ASSERT_TRUE(WaitFor("User name for EXAMPLE.COM: "));
        ASSERT_TRUE(EchoOn());
        Type("alice\n");
        ASSERT_TRUE(WaitFor("Password: "));
        EXPECT_FALSE(EchoOn()) << "echo is on while the password is typed";
        const auto deadline = std::chrono::steady_clock::now() + Patience;
        while (!Reading() && std::chrono::steady_clock::now() < deadline)
            ::usleep(1000);
    }

    int master_ = -1;
    int slave_ = -1;
    int report_[2] = {-1, -1};
    char slaveName_[128] = {};
    pid_t child_ = -1;
    std::string seen_;
    std::string expected_ = Password;
};

TEST_F(TerminalPrompt, ReadsThePasswordWithoutEchoAndPutsEchoBack) {
    StartPrompt();
    ReachPassword();
    Type(std::string(Password) + "\n");
    const auto status = WaitForChild();
    ASSERT_TRUE(status.has_value());
    EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0);
    EXPECT_TRUE(EchoOn());
    EXPECT_EQ(seen_.find("pty-marker"), std::string::npos) << "the password was echoed";
}

struct TInterrupt {
    const char* Name;
    char Key;
    int Signal;
};

void PrintTo(const TInterrupt& interrupt, std::ostream* out) {
    *out << interrupt.Name;
}

class TerminalPromptInterrupted : public TerminalPrompt,
                                  public ::testing::WithParamInterface<TInterrupt> {};

// The key's signal ends the program as it would without the prompt, and echo is back.
TEST_P(TerminalPromptInterrupted, EndsByTheSignalWithEchoBackOn) {
    StartPrompt();
    ReachPassword();
    Type(std::string("pty-mar") + GetParam().Key);
    const auto status = WaitForChild();
    ASSERT_TRUE(status.has_value()) << "the prompt did not end";
    ASSERT_TRUE(WIFSIGNALED(*status));
    EXPECT_EQ(WTERMSIG(*status), GetParam().Signal);
    EXPECT_TRUE(EchoOn()) << "echo stays off after " << GetParam().Name;
}

INSTANTIATE_TEST_SUITE_P(Keys, TerminalPromptInterrupted,
                         ::testing::Values(TInterrupt{"CtrlC", '\x03', SIGINT},
                                           TInterrupt{"CtrlBackslash", '\x1c', SIGQUIT}),
                         [](const auto& info) { return std::string(info.param.Name); });

// The signals no key sends end the program as they would without the prompt, with echo
// back on.
class TerminalPromptSignalled : public TerminalPrompt,
                                public ::testing::WithParamInterface<TInterrupt> {};

TEST_P(TerminalPromptSignalled, EndsByTheSignalWithEchoBackOn) {
    StartPrompt();
    ReachPassword();
    Type("pty-mar");
    ASSERT_EQ(::kill(child_, GetParam().Signal), 0);
    const auto status = WaitForChild();
    ASSERT_TRUE(status.has_value()) << "the prompt did not end";
    ASSERT_TRUE(WIFSIGNALED(*status));
    EXPECT_EQ(WTERMSIG(*status), GetParam().Signal);
    EXPECT_TRUE(EchoOn()) << "echo stays off after " << GetParam().Name;
}

INSTANTIATE_TEST_SUITE_P(Signals, TerminalPromptSignalled,
                         ::testing::Values(TInterrupt{"Term", 0, SIGTERM},
                                           TInterrupt{"Hup", 0, SIGHUP},
                                           TInterrupt{"Alrm", 0, SIGALRM},
                                           TInterrupt{"Pipe", 0, SIGPIPE}),
                         [](const auto& info) { return std::string(info.param.Name); });

class TerminalPromptStopped : public TerminalPrompt,
                              public ::testing::WithParamInterface<TInterrupt> {};

// A stop (Ctrl+Z, or a background read or write on the terminal) reaches the program's own
// handler with echo on; when it returns, the prompt asks again with echo off, and the
// password typed then is read whole.
TEST_P(TerminalPromptStopped, RunsWithEchoOnAndThePromptAsksAgain) {
    StartPrompt(GetParam().Signal);
    ReachPassword();
    Type("pty-mar");
    if (GetParam().Key != 0) {
        Type(std::string(1, GetParam().Key));
    } else {
        ASSERT_EQ(::kill(child_, GetParam().Signal), 0);
    }
    pollfd report{report_[0], POLLIN, 0};
    ASSERT_EQ(::poll(&report, 1, 10000), 1) << "the stop never reached the handler";
    char echo = 0;
    ASSERT_EQ(::read(report_[0], &echo, 1), 1);
    EXPECT_EQ(echo, '1') << "echo was off when the stop took effect";

    ASSERT_TRUE(WaitFor("Password: "));
    EXPECT_FALSE(EchoOn());
    Type(std::string(Password) + "\n");
    const auto status = WaitForChild();
    ASSERT_TRUE(status.has_value());
    EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0);
    EXPECT_TRUE(EchoOn());
}

INSTANTIATE_TEST_SUITE_P(Stops, TerminalPromptStopped,
                         ::testing::Values(TInterrupt{"CtrlZ", '\x1a', SIGTSTP},
                                           TInterrupt{"Ttin", 0, SIGTTIN},
                                           TInterrupt{"Ttou", 0, SIGTTOU}),
                         [](const auto& info) { return std::string(info.param.Name); });

// A password as long as the prompt takes is read whole; a longer one is refused with one
// line that holds none of it, never cut to fit.
TEST_F(TerminalPrompt, APasswordLongerThanTheBufferIsRefusedNotCut) {
    const struct {
        std::size_t length;
        bool taken;
    } cases[] = {{512, true}, {513, false}, {4000, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.length);
        TearDown();
        master_ = slave_ = report_[0] = report_[1] = -1;
        seen_.clear();
        SetUp();
        std::string typed = std::string(Password);
        typed += std::string(c.length - typed.size(), 'q');
        expected_ = typed;
        StartPrompt();
        ReachPassword();
        Type(typed + "\n");
        const auto status = WaitForChild();
        ASSERT_TRUE(status.has_value());
        ASSERT_TRUE(WIFEXITED(*status));
        const std::string report = Report();
        if (c.taken) {
            EXPECT_EQ(WEXITSTATUS(*status), 0);
        } else {
            EXPECT_EQ(WEXITSTATUS(*status), 3);
            EXPECT_EQ(report, "The password is longer than 512 characters: refused, not cut");
        }
        EXPECT_EQ(report.find("pty-marker"), std::string::npos);
        EXPECT_TRUE(EchoOn());
    }
}

} // namespace
