// Opening an existing container: its header, and its key derived from the
// secret and checked against the header.
#pragma once

#include "client/container/container_header.h"
#include "client/container/secret_bytes.h"
#include "client/container/secret_source.h"

#include <string>

struct UnlockedContainer {
    std::string path;
    ContainerHeader header;
    SecretBytes key; // empty for an unencrypted container
};

// The header of the container at `path`. Throws ContainerError: MissingFile,
// NotContainer or Io.
ContainerHeader ReadContainerHeader(const std::string& path);

// Reads the header and derives and checks the key: a wrong secret throws
// ContainerError (WrongKey) before anything else happens. A passphrase
// typed at the prompt may be typed again, up to PassphraseTries times in
// all. The secret that unlocked the container is left in `accepted`.
constexpr int PassphraseTries = 3;
UnlockedContainer UnlockContainer(const std::string& path, const SecretSource& secret, SecretBytes* accepted = nullptr);
// The same with a secret already read, for several containers that share it.
UnlockedContainer UnlockContainer(const std::string& path, const SecretBytes* secret);
