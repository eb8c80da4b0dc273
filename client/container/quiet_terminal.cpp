/*
 * Turns echo off for the life of an object and restores it from the destructor or from a signal
 * handler. A handler receives only the signal number, so the settings sit in globals that both
 * use, which allows one QuietTerminal at a time.
 */
#include "client/container/quiet_terminal.h"

#include <iterator>

#include <unistd.h>

namespace {

constexpr int EndingSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};

// What the handler needs: written before it is installed, read only by it.
int quietTty = -1;
termios savedSettings{};
struct sigaction previousActions[std::size(EndingSignals)];

// The signal is blocked while its handler runs, so the raised one arrives after the return and
// meets the previous action.
void RestoreAndResend(int signal)
{
    ::tcsetattr(quietTty, TCSANOW, &savedSettings);
    [[maybe_unused]] ssize_t shown = ::write(quietTty, "\n", 1);
    for (size_t i = 0; i < std::size(EndingSignals); ++i) {
        if (EndingSignals[i] == signal) {
            ::sigaction(signal, &previousActions[i], nullptr);
        }
    }
    ::raise(signal);
}

} // namespace

QuietTerminal::QuietTerminal(int tty)
{
    if (::tcgetattr(tty, &savedSettings) != 0) {
        return;
    }
    quietTty = tty;
    // The handlers go in before the echo goes off, so a signal in between still finds them.
    struct sigaction restore {};
    restore.sa_handler = RestoreAndResend;
    sigemptyset(&restore.sa_mask);
    for (size_t i = 0; i < std::size(EndingSignals); ++i) {
        ::sigaction(EndingSignals[i], &restore, &previousActions[i]);
    }
    termios quiet = savedSettings;
    quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
    ::tcsetattr(tty, TCSAFLUSH, &quiet);
    quiet_ = true;
}

QuietTerminal::~QuietTerminal()
{
    if (!quiet_) {
        return;
    }
    ::tcsetattr(quietTty, TCSAFLUSH, &savedSettings);
    for (size_t i = 0; i < std::size(EndingSignals); ++i) {
        ::sigaction(EndingSignals[i], &previousActions[i], nullptr);
    }
    quietTty = -1;
}
