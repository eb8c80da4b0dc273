// A terminal with its echo off while a passphrase is typed. The echo comes
// back when the object goes, also when the prompt is left by an exception
// or by a signal that ends the process (SIGINT, SIGTERM, SIGHUP, SIGQUIT),
// so an interrupted prompt leaves no terminal that shows nothing.
#pragma once

#include <csignal>

#include <termios.h>

class QuietTerminal {
public:
    // Does nothing to a descriptor that is no terminal.
    explicit QuietTerminal(int tty);
    ~QuietTerminal();
    QuietTerminal(const QuietTerminal&) = delete;
    QuietTerminal& operator=(const QuietTerminal&) = delete;

private:
    bool quiet_ = false;
};
