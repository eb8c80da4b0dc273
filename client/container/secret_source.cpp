#include "client/container/secret_source.h"

#include "client/container/container_error.h"
#include "client/container/file_io.h"
#include "client/container/quiet_terminal.h"
#include "client/container/regular_file.h"

#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <cstring>

#include <fcntl.h>
#include <openssl/crypto.h>
#include <openssl/rand.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr size_t MaxSecret = 1 << 20;
constexpr size_t NewKeyFileLength = 64;

// Reads the whole secret from `fd`, or up to a newline when `line`. A
// secret longer than MaxSecret is refused rather than cut short.
SecretBytes ReadSecret(int fd, bool line, const std::string& what)
{
    SecretBytes secret(MaxSecret + 1);
    size_t length = 0;
    while (length <= MaxSecret) {
        const long long done = ReadOn(fd, secret.Data() + length, line ? 1 : MaxSecret + 1 - length);
        if (done < 0) {
            throw ContainerError(ContainerFault::Io, "cannot read " + what + ": " + std::strerror(errno));
        }
        if (done == 0) {
            break;
        }
        if (line && secret.Data()[length] == '\n') {
            break;
        }
        length += static_cast<size_t>(done);
    }
    if (length > MaxSecret) {
        throw ContainerError(ContainerFault::Usage, what + " holds more than 1 MiB; it is used whole or not at all");
    }
    secret.Shrink(length);
    return secret;
}

SecretBytes ReadKeyFile(const std::string& path)
{
    const FileDescriptor file = OpenRegularFile(path, O_RDONLY, "key file", ContainerFault::Usage);
    return ReadSecret(file.Get(), false, "key file " + path);
}

SecretBytes NewKeyFileBytes()
{
    SecretBytes secret(NewKeyFileLength);
    if (RAND_bytes(secret.Data(), static_cast<int>(secret.Size())) != 1) {
        throw ContainerError(ContainerFault::Io, "no random bytes for a new key file");
    }
    return secret;
}

SecretBytes Prompt(const std::string& question)
{
    int tty = ::open("/dev/tty", O_RDWR | O_CLOEXEC | O_NOCTTY);
    if (tty < 0) {
        throw ContainerError(ContainerFault::Usage,
                             "no passphrase given and no terminal to ask on: use --key-file, --passphrase-fd or "
                             "--passphrase-env");
    }
    SecretBytes secret;
    {
        QuietTerminal quiet(tty);
        [[maybe_unused]] ssize_t shown = ::write(tty, question.data(), question.size());
        secret = ReadSecret(tty, true, "the terminal");
    }
    [[maybe_unused]] ssize_t shown = ::write(tty, "\n", 1);
    ::close(tty);
    return secret;
}

SecretBytes RequireNonEmpty(SecretBytes secret, const std::string& what)
{
    if (secret.Empty()) {
        throw ContainerError(ContainerFault::Usage, what + " is empty");
    }
    return secret;
}

} // namespace

SecretKind SecretSource::Kind() const
{
    return keyFile || newKeyFile ? SecretKind::KeyFile : SecretKind::Passphrase;
}

SecretBytes SecretSource::Obtain(bool confirm, const std::string& target) const
{
    if (newKeyFile) {
        return NewKeyFileBytes();
    }
    if (keyFile) {
        return RequireNonEmpty(ReadKeyFile(*keyFile), "key file " + *keyFile);
    }
    if (passphraseFd) {
        return RequireNonEmpty(ReadSecret(*passphraseFd, true, "the passphrase descriptor"), "the passphrase");
    }
    if (passphraseEnv) {
        const char* value = std::getenv(passphraseEnv->c_str());
        if (value == nullptr) {
            throw ContainerError(ContainerFault::Usage, "environment variable " + *passphraseEnv + " is not set");
        }
        SecretBytes secret(std::strlen(value));
        std::memcpy(secret.Data(), value, secret.Size());
        return RequireNonEmpty(std::move(secret), "the passphrase");
    }
    const std::string question = std::string(newSecret ? "New passphrase" : "Passphrase") + " for " + target;
    SecretBytes secret = RequireNonEmpty(Prompt(question + ": "), "the passphrase");
    if (confirm) {
        SecretBytes again = Prompt(question + " again: ");
        if (again.Size() != secret.Size() || CRYPTO_memcmp(again.Data(), secret.Data(), secret.Size()) != 0) {
            throw ContainerError(ContainerFault::Usage, "the two passphrases differ");
        }
    }
    return secret;
}

SecretBytes SecretSource::ObtainFor(const ContainerHeader& header, const std::string& path, bool again) const
{
    if (newKeyFile) {
        throw ContainerError(ContainerFault::Usage, "--new-key-file only makes a key for a new container");
    }
    // A container with no slot left is refused when no slot opens.
    const bool slotless = header.HasSlots() && header.SlotsInUse() == 0;
    if (!slotless && keyFile && !header.Takes(SecretKind::KeyFile)) {
        throw ContainerError(ContainerFault::WrongKey, path + " is unlocked with a passphrase, not a key file");
    }
    if (!slotless && !keyFile && !header.Takes(SecretKind::Passphrase)) {
        throw ContainerError(ContainerFault::WrongKey, path + " is unlocked with a key file: give --key-file");
    }
    if (again) {
        return RequireNonEmpty(Prompt("Wrong passphrase for " + path + "; try again: "), "the passphrase");
    }
    return Obtain(false, path);
}

bool SecretSource::Accept(const std::string& option, const std::string& value)
{
    if (option == "--key-file") {
        keyFile = value;
    } else if (option == "--new-key-file") {
        newKeyFile = value;
    } else if (option == "--passphrase-env") {
        passphraseEnv = value;
    } else if (option == "--passphrase-fd") {
        int fd = -1;
        auto [end, error] = std::from_chars(value.data(), value.data() + value.size(), fd);
        if (error != std::errc() || end != value.data() + value.size() || fd < 0) {
            throw ContainerError(ContainerFault::Usage,
                                 "--passphrase-fd needs a descriptor number, not \"" + value + "\"");
        }
        passphraseFd = fd;
    } else {
        return false;
    }
    return true;
}
