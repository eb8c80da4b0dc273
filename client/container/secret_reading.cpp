/*
 * Reads a secret into a buffer one byte larger than the limit, so that a secret of exactly the
 * limit can be told from a longer one.
 */
#include "client/container/secret_reading.h"

#include "client/container/file_io.h"
#include "client/error/client_error.h"

#include <cerrno>
#include <cstring>
#include <utility>

SecretBytes ReadSecret(int fd, bool line, const std::string& what)
{
    SecretBytes secret(MaxSecretBytes + 1);
    size_t length = 0;
    while (length <= MaxSecretBytes) {
        // A line is read one byte at a time so that nothing after its newline is taken from the
        // descriptor. The newline is not counted in length, and Shrink wipes it from the buffer.
        const long long done = ReadOn(fd, secret.Data() + length, line ? 1 : MaxSecretBytes + 1 - length);
        if (done < 0) {
            throw ClientError(ClientFault::Io, "cannot read " + what + ": " + std::strerror(errno));
        }
        if (done == 0) {
            break;
        }
        if (line && secret.Data()[length] == '\n') {
            break;
        }
        length += static_cast<size_t>(done);
    }
    return WholeSecret(std::move(secret), length, what);
}

SecretBytes WholeSecret(SecretBytes read, size_t length, const std::string& what)
{
    if (length > MaxSecretBytes) {
        throw ClientError(ClientFault::Usage, what + " holds more than 1 MiB; it is used whole or not at all");
    }
    read.Shrink(length);
    return read;
}
