// The passphrase prompt on a real pseudo-terminal: the echo is off while
// it waits, and back on when the prompt is answered or interrupted.
#include "client/cli/command.h"
#include "tests/container/container_fixture.h"

#include <cstring>

#include <poll.h>
#include <pty.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

namespace test {
namespace {

// Each case starts the export and waits for its prompt, answers or interrupts it, reaps the child
// and then looks at the terminal. The test keeps its own descriptor for the terminal side, so the
// settings can still be read after the child has ended.
class PassphrasePromptTest : public ContainerTest {
protected:
    // korvane export of the container, with the terminal as its controlling
    // one and no secret option, so that it asks.
    void StartExport(const std::string& image)
    {
        ASSERT_EQ(::openpty(&master_, &terminal_, nullptr, nullptr, nullptr), 0);
        // A new terminal echoes, so finding the echo off later is the command's doing.
        ASSERT_TRUE(Echoes());
        std::string command = KORVANE_COMMAND;
        std::string path = PathOf("disk.img");
        std::string out = PathOf(image);
        pid_ = ::fork();
        // The child needs a session of its own before it can take the terminal as its controlling
        // one. Without that, a typed control-C would not become a SIGINT for it.
        if (pid_ == 0) {
            ::setsid();
            ::ioctl(terminal_, TIOCSCTTY, 0);
            ::dup2(terminal_, STDIN_FILENO);
            ::dup2(terminal_, STDOUT_FILENO);
            ::dup2(terminal_, STDERR_FILENO);
            char name[] = "export";
            char* argv[] = {command.data(), name, path.data(), out.data(), nullptr};
            ::execv(argv[0], argv);
            ::_exit(127);
        }
        // The prompt shows once the echo is off.
        std::string shown;
        char c;
        // Each wait for a byte is limited to 30 seconds, so a command that never prompts fails the
        // test instead of hanging it.
        pollfd waiting{master_, POLLIN, 0};
        while (shown.find("Passphrase for ") == std::string::npos && ::poll(&waiting, 1, 30000) == 1 &&
               ::read(master_, &c, 1) == 1) {
            shown += c;
        }
        ASSERT_NE(shown.find("Passphrase for "), std::string::npos) << shown;
    }

    void TearDown() override
    {
        ::close(master_);
        ::close(terminal_);
    }

    bool Echoes() const
    {
        termios settings{};
        return ::tcgetattr(terminal_, &settings) == 0 && (settings.c_lflag & ECHO) != 0;
    }

    int WaitForEnd()
    {
        int status = 0;
        ::waitpid(pid_, &status, 0);
        return status;
    }

    int master_ = -1;
    int terminal_ = -1;
    pid_t pid_ = -1;
};

TEST_F(PassphrasePromptTest, EchoComesBackWhenThePromptIsAnsweredOrInterrupted)
{
    Make("disk.img", 64 << 10, "aes256");
    struct Case {
        const char* what;
        const char* typed;
        // 0 means that the command should exit normally; any other value is the signal it must die
        // from, whether typed or sent.
        int signal;
    };
    const Case cases[] = {
        {"answered", "correct horse battery staple\n", 0},
        {"interrupted with control-C", "\x03", SIGINT},
        {"ended with SIGTERM", nullptr, SIGTERM},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        StartExport(std::string(c.what) + ".raw");
        EXPECT_FALSE(Echoes());
        if (c.typed != nullptr) {
            ASSERT_GT(::write(master_, c.typed, std::strlen(c.typed)), 0);
        } else {
            ::kill(pid_, c.signal);
        }
        const int status = WaitForEnd();
        if (c.signal == 0) {
            EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == ExitSuccess) << status;
        } else {
            // The command must end by the signal itself, not by an ordinary exit, so that its
            // caller can see it was interrupted.
            EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == c.signal) << status;
        }
        EXPECT_TRUE(Echoes());
        TearDown();
    }
}

} // namespace
} // namespace test
