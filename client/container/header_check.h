// What korvane check finds in a container's header: each copy on its own,
// whether the two agree, and what a secret opens.
#pragma once

#include "client/container/container_header.h"
#include "client/container/secret_bytes.h"

#include <optional>
#include <string>
#include <vector>

struct CopyFinding {
    std::optional<ContainerHeader> header; // when the copy is sound
    std::string problem;                   // why it is not
};

struct HeaderFindings {
    CopyFinding first;
    // Format 2 only; a format 1 container has no second copy.
    std::optional<CopyFinding> second;
    bool CopiesDiffer() const;
    // The sound copy that the commands read, or nullptr.
    const ContainerHeader* Used() const;
};

// Reads both copies of the container at `path`. Throws ClientError:
// MissingFile, NotContainer for something that is no regular file, Io.
HeaderFindings FindHeaderCopies(const std::string& path);

// The slots of a format 2 header that `secret` opens, and in `key` the disk
// key they give.
std::vector<size_t> SlotsOpenedBy(const ContainerHeader& header, const SecretBytes& secret, SecretBytes* key);
