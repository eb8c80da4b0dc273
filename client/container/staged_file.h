// A new file that gets its name only once it is complete. It is written
// as an unnamed file in the target's directory (O_TMPFILE), which vanishes
// with the process if it dies; where the file system cannot do that, under
// a hidden temporary name that is removed on failure. So a command that
// fails, is refused or is interrupted leaves nothing that looks finished.
#pragma once

#include "client/container/file_descriptor.h"

#include <string>

#include <sys/types.h>

class StagedFile {
public:
    // Starts the file that is to become `path`, with permissions `mode`.
    // Throws ClientError: MissingFile when the directory is absent, Io.
    static StagedFile Begin(const std::string& path, mode_t mode);

    StagedFile(StagedFile&& other) noexcept;
    StagedFile& operator=(StagedFile&&) = delete;
    StagedFile(const StagedFile&) = delete;
    StagedFile& operator=(const StagedFile&) = delete;
    // Discards the file unless it was published.
    ~StagedFile();

    int Descriptor() const { return file_.Get(); }
    const std::string& Path() const { return path_; }
    // Makes the file durable and gives it its name. An existing file of
    // that name is replaced only when `replace`; otherwise it is refused
    // (ClientError Usage) and the staged file stays unpublished.
    void Publish(bool replace);

private:
    StagedFile(std::string path, FileDescriptor file, std::string temporaryName);

    std::string path_;
    FileDescriptor file_;
    // Empty for an unnamed file.
    std::string temporaryName_;
    bool published_ = false;
};
