// Making a container file and opening one with its key.
#pragma once

#include "client/container/container_header.h"
#include "client/container/key_derivation.h"
#include "client/container/progress_meter.h"
#include "client/container/secret_bytes.h"
#include "client/container/secret_source.h"

#include <cstdint>
#include <string>

struct ContainerSpec {
    uint64_t diskSize = 0;
    uint32_t cipherType = CipherTypeAes;
    uint32_t keyLength = 32;
    KdfCost cost;
    // Leave the data region as a hole instead of filling it with random
    // bytes (encrypted) or zeros (unencrypted: always a hole).
    bool sparse = false;
    // Replace an existing file.
    bool replace = false;
};

struct UnlockedContainer {
    std::string path;
    ContainerHeader header;
    SecretBytes key; // empty for an unencrypted container
};

// Writes a new container at `path`. An encrypted data region is filled with
// random bytes, so that nothing tells written sectors from unwritten ones.
// Throws ContainerError; a half-made file is removed.
UnlockedContainer CreateContainer(const std::string& path, const ContainerSpec& spec, const SecretSource& secret,
                                  ProgressMeter* progress);

// The header of the container at `path`. Throws ContainerError: MissingFile,
// NotContainer or Io.
ContainerHeader ReadContainerHeader(const std::string& path);

// Reads the header and derives and checks the key: a wrong secret throws
// ContainerError (WrongKey) before anything else happens.
UnlockedContainer UnlockContainer(const std::string& path, const SecretSource& secret);
// The same with a secret already read, for several containers that share it.
UnlockedContainer UnlockContainer(const std::string& path, const SecretBytes* secret);
