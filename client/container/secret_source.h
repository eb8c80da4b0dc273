// Where the secret of a container comes from. Passphrases are never taken
// from the command line itself, where other users could read them: they
// come from a file descriptor, an environment variable or the terminal.
#pragma once

#include "client/container/container_header.h"
#include "client/container/secret_bytes.h"

#include <iosfwd>
#include <optional>
#include <string>

struct SecretSource {
    std::optional<std::string> keyFile;
    // A key file to be made with new random bytes (create only; the
    // container's draft writes it once the container is complete).
    std::optional<std::string> newKeyFile;
    std::optional<int> passphraseFd;
    std::optional<std::string> passphraseEnv;
    // The secret to be given to a container: the prompt says "New passphrase".
    bool newSecret = false;

    // The kind of secret these options give: a key file, or a passphrase
    // (also when it is yet to be asked for on the terminal).
    SecretKind Kind() const;
    // Reads the secret, or makes a new key file's bytes in memory. `confirm`
    // asks for a typed passphrase twice; the prompt names `target`, the
    // container it is for. Throws
    // ClientError: MissingFile for an absent key file, Usage for an empty
    // secret or when no source is possible.
    SecretBytes Obtain(bool confirm, const std::string& target) const;
    // The secret for an existing container whose header names its kind; a
    // key file offered to a passphrase container, or the reverse, is refused
    // as a wrong key. `again` prompts after a wrong passphrase.
    SecretBytes ObtainFor(const ContainerHeader& header, const std::string& path, bool again = false) const;
    // Whether the passphrase is to be typed at the terminal.
    bool Prompts() const { return !keyFile && !newKeyFile && !passphraseFd && !passphraseEnv; }

    // Fills the fields from one option and its value; false when `option`
    // is none of --key-file, --new-key-file, --passphrase-fd, --passphrase-env.
    bool Accept(const std::string& option, const std::string& value);
};
