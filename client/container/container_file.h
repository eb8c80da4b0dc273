// Making a container file and opening one with its key.
#pragma once

#include "client/container/container_header.h"
#include "client/container/container_lock.h"
#include "client/container/container_unlock.h"
#include "client/container/kdf_tuning.h"
#include "client/container/key_derivation.h"
#include "client/container/progress_meter.h"
#include "client/container/secret_bytes.h"
#include "client/container/secret_source.h"
#include "client/container/staged_file.h"

#include <cstdint>
#include <optional>
#include <string>

struct ContainerSpec {
    uint64_t diskSize = 0;
    uint32_t cipherType = CipherTypeAes;
    uint32_t keyLength = 32;
    KdfCost cost;
    // When set, the costs are tuned from this once the secret has been
    // read, instead of `cost`.
    std::optional<KdfRequest> tune;
    // Leave the data region as a hole instead of filling it with random
    // bytes (encrypted) or zeros (unencrypted: always a hole).
    bool sparse = false;
    // Replace an existing file.
    bool replace = false;
};

// A new container being made. Neither it nor a new key file carries its
// name until Publish, so a failure, a refusal or an interrupt before then
// leaves no file behind; the header is written last.
class ContainerDraft {
public:
    // Checks the spec, reads the secret (a new key file's bytes are made in
    // memory only) and derives the key, then starts the file. Throws
    // ClientError: Usage for a refused spec or an existing file without
    // `replace`, InUse when the container to be replaced is in use.
    static ContainerDraft Begin(const std::string& path, const ContainerSpec& spec, const SecretSource& secret);

    const UnlockedContainer& Container() const { return made_; }
    // The new file, for writing its data region.
    int Descriptor() const { return file_.Descriptor(); }
    // Fills the data region with random bytes, so that nothing tells
    // written sectors from unwritten ones.
    void FillRandom(ProgressMeter* progress);
    // Writes the header, makes the new key file if one was asked for, and
    // gives both their names.
    UnlockedContainer Publish();

private:
    ContainerDraft(UnlockedContainer made, StagedFile file, const ContainerSpec& spec,
                   std::optional<ContainerLock> replaced);

    UnlockedContainer made_;
    StagedFile file_;
    bool replace_;
    std::optional<std::string> newKeyFile_;
    SecretBytes newKey_;
    // The container being replaced, held until the new one takes its place.
    std::optional<ContainerLock> replaced_;
};

// Writes `length` random bytes at `offset` of the open file `fd`, named
// `path` in messages, so that nothing tells written sectors from unwritten
// ones. Throws ClientError (Io).
void FillRandom(int fd, uint64_t offset, uint64_t length, const std::string& path, ProgressMeter* progress);

// Begin, FillRandom for an encrypted disk that is not sparse, and Publish.
UnlockedContainer CreateContainer(const std::string& path, const ContainerSpec& spec, const SecretSource& secret,
                                  ProgressMeter* progress);
