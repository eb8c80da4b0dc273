// Where korvane export writes the deciphered disk: standard output ("-"),
// an existing device or FIFO written in place (with --force), or a new file
// staged under no name until it is complete. The container itself is never
// a target, and an existing file is replaced only with --force and only
// while no other command holds it.
#pragma once

#include "client/container/container_lock.h"
#include "client/container/file_descriptor.h"
#include "client/container/staged_file.h"

#include <optional>
#include <string>

class ImageOutput {
public:
    // Throws ClientError: Usage for a refused target, InUse, Io.
    ImageOutput(const std::string& container, const std::string& path, bool force);

    int Descriptor() const { return descriptor_; }
    // Makes the image durable and, for a new file, gives it its name.
    void Finish();

private:
    int descriptor_ = -1;
    FileDescriptor device_;
    std::optional<ContainerLock> replaced_;
    std::optional<StagedFile> staged_;
    bool replace_ = false;
};
