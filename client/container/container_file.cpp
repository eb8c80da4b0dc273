#include "client/container/container_file.h"

#include "client/container/container_error.h"

#include <cerrno>
#include <cstring>
#include <vector>

#include <fcntl.h>
#include <openssl/rand.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr size_t FillChunk = 1 << 20;

class FileDescriptor {
public:
    explicit FileDescriptor(int fd) : fd_(fd) {}
    ~FileDescriptor()
    {
        if (fd_ >= 0) {
            ::close(fd_);
        }
    }
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;
    int Get() const { return fd_; }
    bool Close()
    {
        int fd = fd_;
        fd_ = -1;
        return ::close(fd) == 0;
    }

private:
    int fd_;
};

bool WriteAll(int fd, const uint8_t* bytes, size_t length, uint64_t offset)
{
    while (length > 0) {
        ssize_t done = ::pwrite(fd, bytes, length, static_cast<off_t>(offset));
        if (done < 0 && errno == EINTR) {
            continue;
        }
        if (done <= 0) {
            return false;
        }
        bytes += done;
        length -= static_cast<size_t>(done);
        offset += static_cast<uint64_t>(done);
    }
    return true;
}

void FillRandom(int fd, const ContainerHeader& header, ProgressMeter* progress, const std::string& path)
{
    std::vector<uint8_t> chunk(FillChunk);
    for (uint64_t done = 0; done < header.diskSize;) {
        const size_t length = static_cast<size_t>(std::min<uint64_t>(chunk.size(), header.diskSize - done));
        if (RAND_bytes(chunk.data(), static_cast<int>(length)) != 1) {
            throw ContainerError(ContainerFault::Io, "no random bytes to fill " + path);
        }
        if (!WriteAll(fd, chunk.data(), length, header.dataOffset + done)) {
            throw ContainerError(ContainerFault::Io, "cannot write " + path + ": " + std::strerror(errno));
        }
        done += length;
        if (progress != nullptr) {
            progress->Update(done);
        }
    }
}

} // namespace

UnlockedContainer CreateContainer(const std::string& path, const ContainerSpec& spec, const SecretSource& secret,
                                  ProgressMeter* progress)
{
    if (spec.diskSize == 0 || spec.diskSize % ContainerHeader::SectorSize != 0) {
        throw ContainerError(ContainerFault::Usage, "the disk size must be a positive number of 512-byte sectors");
    }
    UnlockedContainer made{path, {}, {}};
    ContainerHeader& header = made.header;
    header.cipherType = spec.cipherType;
    header.keyLength = spec.cipherType == CipherTypeNone ? 0 : spec.keyLength;
    header.diskSize = spec.diskSize;
    if (spec.cipherType != CipherTypeNone) {
        header.kdf = ContainerHeader::KdfArgon2id;
        header.secret = secret.Kind();
        header.kdfTime = spec.cost.time;
        header.kdfMemoryKiB = spec.cost.memoryKiB;
        header.kdfParallelism = spec.cost.parallelism;
        if (RAND_bytes(header.salt.data(), static_cast<int>(header.salt.size())) != 1) {
            throw ContainerError(ContainerFault::Io, "no random bytes for the salt");
        }
    }
    // Every check comes before the file is touched: a refused secret or
    // cost leaves nothing behind.
    if (!spec.replace && ::access(path.c_str(), F_OK) == 0) {
        throw ContainerError(ContainerFault::Usage, path + " exists already (give --force to replace it)");
    }
    if (spec.cipherType != CipherTypeNone) {
        if (secret.newKeyFile && ::access(secret.newKeyFile->c_str(), F_OK) == 0) {
            throw ContainerError(ContainerFault::Usage, "key file " + *secret.newKeyFile + " exists already");
        }
        SecretBytes typed = secret.Obtain(true);
        made.key = DeriveKey(typed, header);
        header.keyCheck = KeyCheckValue(made.key);
    }

    FileDescriptor file(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
    if (file.Get() < 0) {
        throw ContainerError(errno == ENOENT ? ContainerFault::MissingFile : ContainerFault::Io,
                             "cannot create " + path + ": " + std::strerror(errno));
    }
    try {
        const ContainerHeader::Block block = header.Encode();
        if (::ftruncate(file.Get(), static_cast<off_t>(header.dataOffset + header.diskSize)) != 0 ||
            !WriteAll(file.Get(), block.data(), block.size(), 0)) {
            throw ContainerError(ContainerFault::Io, "cannot write " + path + ": " + std::strerror(errno));
        }
        if (spec.cipherType != CipherTypeNone && !spec.sparse) {
            FillRandom(file.Get(), header, progress, path);
            if (progress != nullptr) {
                progress->Finish();
            }
        }
        if (::fsync(file.Get()) != 0 || !file.Close()) {
            throw ContainerError(ContainerFault::Io, "cannot write " + path + ": " + std::strerror(errno));
        }
    } catch (...) {
        ::unlink(path.c_str());
        throw;
    }
    return made;
}

ContainerHeader ReadContainerHeader(const std::string& path)
{
    FileDescriptor file(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (file.Get() < 0) {
        throw ContainerError(errno == ENOENT ? ContainerFault::MissingFile : ContainerFault::Io,
                             "cannot open " + path + ": " + std::strerror(errno));
    }
    struct stat status{};
    if (::fstat(file.Get(), &status) != 0 || !S_ISREG(status.st_mode)) {
        throw ContainerError(ContainerFault::NotContainer, path + " is not a regular file");
    }
    ContainerHeader::Block block{};
    if (::pread(file.Get(), block.data(), block.size(), 0) != static_cast<ssize_t>(block.size())) {
        throw ContainerError(ContainerFault::NotContainer, path + " is too short to hold a container header");
    }
    ContainerHeader header = ContainerHeader::Decode(block, path);
    if (static_cast<uint64_t>(status.st_size) < header.dataOffset + header.diskSize) {
        throw ContainerError(ContainerFault::NotContainer,
                             path + " is shorter than its header says: it has been truncated");
    }
    return header;
}

UnlockedContainer UnlockContainer(const std::string& path, const SecretSource& secret)
{
    ContainerHeader header = ReadContainerHeader(path);
    if (header.cipherType == CipherTypeNone) {
        return UnlockContainer(path, nullptr);
    }
    SecretBytes typed = secret.ObtainFor(header, path);
    return UnlockContainer(path, &typed);
}

UnlockedContainer UnlockContainer(const std::string& path, const SecretBytes* secret)
{
    UnlockedContainer unlocked{path, ReadContainerHeader(path), {}};
    if (unlocked.header.cipherType == CipherTypeNone) {
        return unlocked;
    }
    if (secret == nullptr) {
        throw ContainerError(ContainerFault::WrongKey, path + " is encrypted and no key was given");
    }
    unlocked.key = DeriveKey(*secret, unlocked.header);
    if (!KeyMatches(unlocked.key, unlocked.header)) {
        throw ContainerError(ContainerFault::WrongKey,
                             std::string("wrong ") +
                                 (unlocked.header.secret == SecretKind::KeyFile ? "key file" : "passphrase") +
                                 " for " + path + " (its key check value does not match)");
    }
    return unlocked;
}
