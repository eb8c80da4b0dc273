#include "client/container/offline_conversion.h"

#include "client/container/container_error.h"
#include "client/container/size_text.h"
#include "driver/cipher/cipher_context.h"

#include <cerrno>
#include <cstring>
#include <memory>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Pieces stay well inside the cipher's 32-bit lengths and are whole
// sectors, so that block ciphers always see whole blocks.
constexpr size_t PieceLength = 4 << 20;

class Descriptor {
public:
    Descriptor(const std::string& path, int flags, ContainerFault missing)
        : fd_(::open(path.c_str(), flags | O_CLOEXEC, 0644))
    {
        if (fd_ < 0) {
            throw ContainerError(errno == ENOENT ? missing : ContainerFault::Io,
                                 "cannot open " + path + ": " + std::strerror(errno));
        }
    }
    ~Descriptor() { ::close(fd_); }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    int Get() const { return fd_; }

private:
    int fd_;
};

// A cipher context holds key schedules: it lives on the heap only as long
// as the conversion and is wiped at the end.
struct ContextWipe {
    void operator()(CipherContext* context) const
    {
        context->Wipe();
        delete context;
    }
};
using CipherHolder = std::unique_ptr<CipherContext, ContextWipe>;

CipherHolder MakeCipher(const UnlockedContainer& container)
{
    CipherHolder cipher(new CipherContext{});
    if (!cipher->Setup(container.header.cipherType, container.key.Data(), static_cast<ULONG>(container.key.Size()))) {
        throw ContainerError(ContainerFault::NotContainer,
                             container.path + ": the cipher refused the container's cipher type and key");
    }
    return cipher;
}

size_t ReadFully(int fd, uint8_t* bytes, size_t length, uint64_t offset)
{
    size_t done = 0;
    while (done < length) {
        ssize_t got = ::pread(fd, bytes + done, length - done, static_cast<off_t>(offset + done));
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got < 0) {
            throw ContainerError(ContainerFault::Io, std::string("read failed: ") + std::strerror(errno));
        }
        if (got == 0) {
            break;
        }
        done += static_cast<size_t>(got);
    }
    return done;
}

void WriteFully(int fd, const uint8_t* bytes, size_t length, uint64_t offset)
{
    size_t done = 0;
    while (done < length) {
        ssize_t put = ::pwrite(fd, bytes + done, length - done, static_cast<off_t>(offset + done));
        if (put < 0 && errno == EINTR) {
            continue;
        }
        if (put <= 0) {
            throw ContainerError(ContainerFault::Io, std::string("write failed: ") + std::strerror(errno));
        }
        done += static_cast<size_t>(put);
    }
}

} // namespace

uint64_t ImageSize(const std::string& imagePath)
{
    struct stat status{};
    if (::stat(imagePath.c_str(), &status) != 0) {
        throw ContainerError(errno == ENOENT ? ContainerFault::MissingFile : ContainerFault::Io,
                             "cannot open " + imagePath + ": " + std::strerror(errno));
    }
    return static_cast<uint64_t>(status.st_size);
}

void ExportImage(const UnlockedContainer& container, const std::string& imagePath, ProgressMeter* progress)
{
    CipherHolder cipher = MakeCipher(container);
    Descriptor source(container.path, O_RDONLY, ContainerFault::MissingFile);
    Descriptor image(imagePath, O_WRONLY | O_CREAT | O_TRUNC, ContainerFault::MissingFile);
    const ContainerHeader& header = container.header;
    std::vector<uint8_t> stored(PieceLength);
    std::vector<uint8_t> plain(PieceLength);
    for (uint64_t offset = 0; offset < header.diskSize;) {
        const size_t length = static_cast<size_t>(std::min<uint64_t>(PieceLength, header.diskSize - offset));
        if (ReadFully(source.Get(), stored.data(), length, header.dataOffset + offset) != length) {
            throw ContainerError(ContainerFault::NotContainer, container.path + " ends before its disk does");
        }
        cipher->Decrypt(stored.data(), static_cast<ULONG>(offset), static_cast<ULONG>(length), plain.data());
        WriteFully(image.Get(), plain.data(), length, offset);
        offset += length;
        if (progress != nullptr) {
            progress->Update(offset);
        }
    }
    if (::fsync(image.Get()) != 0) {
        throw ContainerError(ContainerFault::Io, "cannot write " + imagePath + ": " + std::strerror(errno));
    }
}

void ImportImage(const std::string& imagePath, const UnlockedContainer& container, ProgressMeter* progress)
{
    const ContainerHeader& header = container.header;
    const uint64_t size = ImageSize(imagePath);
    if (size > header.diskSize) {
        throw ContainerError(ContainerFault::Usage, imagePath + " (" + DescribeSize(size) + ") is larger than the disk of " +
                                                        container.path + " (" + DescribeSize(header.diskSize) + ")");
    }
    CipherHolder cipher = MakeCipher(container);
    Descriptor image(imagePath, O_RDONLY, ContainerFault::MissingFile);
    Descriptor target(container.path, O_WRONLY, ContainerFault::MissingFile);
    std::vector<uint8_t> plain(PieceLength);
    std::vector<uint8_t> stored(PieceLength);
    for (uint64_t offset = 0; offset < size;) {
        size_t length = static_cast<size_t>(std::min<uint64_t>(PieceLength, size - offset));
        if (ReadFully(image.Get(), plain.data(), length, offset) != length) {
            throw ContainerError(ContainerFault::Io, imagePath + " shrank while it was read");
        }
        const size_t whole = (length + ContainerHeader::SectorSize - 1) / ContainerHeader::SectorSize *
                             ContainerHeader::SectorSize;
        std::memset(plain.data() + length, 0, whole - length);
        cipher->Encrypt(plain.data(), static_cast<ULONG>(offset), static_cast<ULONG>(whole), stored.data());
        WriteFully(target.Get(), stored.data(), whole, header.dataOffset + offset);
        offset += length;
        if (progress != nullptr) {
            progress->Update(offset);
        }
    }
    if (::fsync(target.Get()) != 0) {
        throw ContainerError(ContainerFault::Io, "cannot write " + container.path + ": " + std::strerror(errno));
    }
}
