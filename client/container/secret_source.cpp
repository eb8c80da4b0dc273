/*
 * Gathers the secret options of a command line and produces the secret they name. Accept fills the
 * fields, Kind and Obtain read them, and ObtainFor first checks that the kind of secret fits an
 * existing container. When several options are set, Obtain takes the first in a fixed order: new
 * key file, key file, descriptor, environment variable, and last the terminal.
 */
#include "client/container/secret_source.h"

#include "client/container/file_start.h"
#include "client/container/host_crypto.h"
#include "client/container/secret_prompt.h"
#include "client/container/secret_reading.h"
#include "client/error/client_error.h"

#include <charconv>
#include <cstdlib>
#include <cstring>

namespace {

constexpr size_t NewKeyFileLength = 64;

SecretBytes ReadKeyFile(const std::string& path)
{
    SecretBytes secret(MaxSecretBytes + 1);
    const size_t length = ReadFileStart(path, "key file", ClientFault::Usage, secret.Data(), secret.Size());
    return WholeSecret(std::move(secret), length, "key file " + path);
}

// Only makes the bytes and writes no file; a second call gives different ones, so the caller must
// keep the result.
SecretBytes NewKeyFileBytes()
{
    SecretBytes secret(NewKeyFileLength);
    if (!RandomBytes(secret.Data(), secret.Size())) {
        throw ClientError(ClientFault::Io, "no random bytes for a new key file");
    }
    return secret;
}

SecretBytes RequireNonEmpty(SecretBytes secret, const std::string& what)
{
    if (secret.Empty()) {
        throw ClientError(ClientFault::Usage, what + " is empty");
    }
    return secret;
}

} // namespace

SecretKind SecretSource::Kind() const
{
    return keyFile || newKeyFile ? SecretKind::KeyFile : SecretKind::Passphrase;
}

// `confirm` matters only when the terminal is asked; the other sources are read once. Apart from a
// new key file's bytes, an empty secret is refused whatever its source.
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
            throw ClientError(ClientFault::Usage, "environment variable " + *passphraseEnv + " is not set");
        }
        SecretBytes secret(std::strlen(value));
        std::memcpy(secret.Data(), value, secret.Size());
        return RequireNonEmpty(std::move(secret), "the passphrase");
    }
    const std::string question = std::string(newSecret ? "New passphrase" : "Passphrase") + " for " + target;
    SecretBytes secret = RequireNonEmpty(PromptSecret((question + ": ").c_str()), "the passphrase");
    if (confirm) {
        SecretBytes again = PromptSecret((question + " again: ").c_str());
        // The sizes are compared first because SameBytes is given one length for both buffers.
        if (again.Size() != secret.Size() || !SameBytes(again.Data(), secret.Data(), secret.Size())) {
            throw ClientError(ClientFault::Usage, "the two passphrases differ");
        }
    }
    return secret;
}

// Kind mismatches are refused before any secret is read or asked for. A header with no slot in use
// skips these tests, so that FindDiskKey can report the real reason. With `again` set, the
// terminal is asked whichever source was given.
SecretBytes SecretSource::ObtainFor(const ContainerHeader& header, const std::string& path, bool again) const
{
    if (newKeyFile) {
        throw ClientError(ClientFault::Usage, "--new-key-file only makes a key for a new container");
    }
    // A container with no slot left is refused when no slot opens.
    const bool slotless = header.HasSlots() && header.SlotsInUse() == 0;
    if (!slotless && keyFile && !header.Takes(SecretKind::KeyFile)) {
        throw ClientError(ClientFault::WrongKey, path + " is unlocked with a passphrase, not a key file");
    }
    if (!slotless && !keyFile && !header.Takes(SecretKind::Passphrase)) {
        throw ClientError(ClientFault::WrongKey, path + " is unlocked with a key file: give --key-file");
    }
    if (again) {
        return RequireNonEmpty(PromptSecret(("Wrong passphrase for " + path + "; try again: ").c_str()),
                               "the passphrase");
    }
    return Obtain(false, path);
}

// Returns false for an option that is not about secrets, leaving it to the caller. Giving the same
// option twice keeps the last value.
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
        // The whole text must be a number from 0 up: "3" passes, while "3x" leaves a rest, "-1" is
        // negative and an empty value does not parse.
        if (error != std::errc() || end != value.data() + value.size() || fd < 0) {
            throw ClientError(ClientFault::Usage, "--passphrase-fd needs a descriptor number, not \"" + value + "\"");
        }
        passphraseFd = fd;
    } else {
        return false;
    }
    return true;
}
