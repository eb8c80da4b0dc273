/*
 * Asks on the controlling terminal itself, so a passphrase can be typed even while standard input
 * or output is redirected.
 */
#include "client/container/secret_prompt.h"

#include "client/container/quiet_terminal.h"
#include "client/container/secret_reading.h"
#include "client/error/client_error.h"

#include <cstring>

#include <fcntl.h>
#include <unistd.h>

SecretBytes PromptSecret(const char* question)
{
    int tty = ::open("/dev/tty", O_RDWR | O_CLOEXEC | O_NOCTTY);
    if (tty < 0) {
        throw ClientError(ClientFault::Usage,
                          "no passphrase given and no terminal to ask on: use --key-file, --passphrase-fd or "
                          "--passphrase-env");
    }
    SecretBytes secret;
    {
        // The inner block ends before the descriptor is closed, because the destructor needs it
        // open to bring the echo back. The newline written afterwards stands in for the Enter that
        // was not echoed.
        QuietTerminal quiet(tty);
        [[maybe_unused]] ssize_t shown = ::write(tty, question, std::strlen(question));
        secret = ReadSecret(tty, true, "the terminal");
    }
    [[maybe_unused]] ssize_t shown = ::write(tty, "\n", 1);
    ::close(tty);
    return secret;
}
