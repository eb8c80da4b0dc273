#include "client/container/staged_file.h"

#include "client/error/client_error.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>

#include <fcntl.h>
#include <openssl/rand.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

std::string DirectoryOf(const std::string& path)
{
    const std::string parent = std::filesystem::path(path).parent_path().string();
    return parent.empty() ? "." : parent;
}

// A hidden name beside `path` that no other file has yet.
std::string HiddenName(const std::string& path)
{
    const std::filesystem::path target(path);
    unsigned char random[6];
    RAND_bytes(random, sizeof random);
    char suffix[16];
    std::snprintf(suffix, sizeof suffix, "%02x%02x%02x%02x%02x%02x", random[0], random[1], random[2], random[3],
                  random[4], random[5]);
    return (target.parent_path() / ("." + target.filename().string() + "." + suffix + ".partial")).string();
}

[[noreturn]] void Fail(const std::string& what, const std::string& path)
{
    throw ClientError(errno == ENOENT ? ClientFault::MissingFile : ClientFault::Io,
                      "cannot " + what + " " + path + ": " + std::strerror(errno));
}

// Syncing a file covers its data but not the directory entry that names it, hence this second
// sync.
void SyncDirectory(const std::string& path)
{
    FileDescriptor directory(::open(DirectoryOf(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (directory.Valid()) {
        ::fsync(directory.Get());
    }
}

} // namespace

StagedFile StagedFile::Begin(const std::string& path, mode_t mode)
{
    FileDescriptor unnamed(::open(DirectoryOf(path).c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, mode));
    if (unnamed.Valid()) {
        return StagedFile(path, std::move(unnamed), "");
    }
    // These are the answers where O_TMPFILE is not supported, EISDIR coming from kernels that do
    // not know the flag. Another error, such as a missing directory, would stop a named file too.
    if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL) {
        Fail("create", path);
    }
    while (true) {
        const std::string hidden = HiddenName(path);
        // O_EXCL refuses a name in use instead of opening the file behind it; EEXIST then leads to
        // another random name.
        FileDescriptor named(::open(hidden.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, mode));
        if (named.Valid()) {
            return StagedFile(path, std::move(named), hidden);
        }
        if (errno != EEXIST) {
            Fail("create", path);
        }
    }
}

StagedFile::StagedFile(std::string path, FileDescriptor file, std::string temporaryName)
    : path_(std::move(path)), file_(std::move(file)), temporaryName_(std::move(temporaryName))
{
}

// The source is marked published so that its destructor cannot unlink the file the new object now
// owns.
StagedFile::StagedFile(StagedFile&& other) noexcept
    : path_(std::move(other.path_)), file_(std::move(other.file_)), temporaryName_(std::move(other.temporaryName_)),
      published_(std::exchange(other.published_, true))
{
}

StagedFile::~StagedFile()
{
    if (!published_ && !temporaryName_.empty()) {
        ::unlink(temporaryName_.c_str());
    }
}

void StagedFile::Publish(bool replace)
{
    if (::fsync(file_.Get()) != 0) {
        Fail("write", path_);
    }
    if (temporaryName_.empty()) {
        // An unnamed file is linked in; to replace, under a hidden name first.
        const std::string self = "/proc/self/fd/" + std::to_string(file_.Get());
        const std::string linked = replace ? HiddenName(path_) : path_;
        if (::linkat(AT_FDCWD, self.c_str(), AT_FDCWD, linked.c_str(), AT_SYMLINK_FOLLOW) != 0) {
            if (errno == EEXIST) {
                throw ClientError(ClientFault::Usage, path_ + " exists already");
            }
            Fail("name", path_);
        }
        temporaryName_ = replace ? linked : "";
    }
    if (!temporaryName_.empty()) {
        const unsigned flags = replace ? 0 : RENAME_NOREPLACE;
        if (::renameat2(AT_FDCWD, temporaryName_.c_str(), AT_FDCWD, path_.c_str(), flags) != 0) {
            if (errno == EEXIST) {
                throw ClientError(ClientFault::Usage, path_ + " exists already");
            }
            Fail("name", path_);
        }
    }
    published_ = true;
    SyncDirectory(path_);
}
