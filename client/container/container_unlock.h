// Opening an existing container: its header (the first copy, or the second
// when the first is damaged), and its key, derived from the secret (format
// 1) or unwrapped from the key slot the secret opens (format 2), with the
// header authenticated under it.
#pragma once

#include "client/container/container_header.h"
#include "client/container/secret_bytes.h"
#include "client/container/secret_source.h"

#include <string>

struct UnlockedContainer {
    std::string path;
    ContainerHeader header;
    SecretBytes key; // empty for an unencrypted container
    // The key slot the secret opened; -1 without slots or secret.
    int slot = -1;
};

// The header of the container at `path`: its first copy, or the second when
// the first is damaged (header.copy and header.firstCopyProblem say so).
// Throws ClientError: MissingFile, NotContainer or Io.
ContainerHeader ReadContainerHeader(const std::string& path);

// Reads the header and finds and checks the key, and authenticates a
// format 2 header under it: a wrong secret throws ClientError (WrongKey)
// and an altered header NotContainer, before anything else happens. A passphrase
// typed at the prompt may be typed again, up to PassphraseTries times in
// all. The secret that unlocked the container is left in `accepted`.
constexpr int PassphraseTries = 3;
UnlockedContainer UnlockContainer(const std::string& path, const SecretSource& secret, SecretBytes* accepted = nullptr);
// The same with a secret already read, for several containers that share it.
UnlockedContainer UnlockContainer(const std::string& path, const SecretBytes* secret);
