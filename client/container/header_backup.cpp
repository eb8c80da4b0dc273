/*
 * Copies a container's header out to a separate file and puts such a file back. Backing up encodes
 * the header that was read and publishes it through a staged file. Restoring decodes the backup,
 * checks that the container is long enough, finds the disk key if there is a cipher, and only then
 * writes. Both directions pick the stored form by whether the header has key slots.
 */
#include "client/container/header_backup.h"

#include "client/container/file_io.h"
#include "client/container/file_start.h"
#include "client/container/header_copies.h"
#include "client/container/key_slots.h"
#include "client/container/regular_file.h"
#include "client/container/staged_file.h"
#include "client/error/client_error.h"

#include <cerrno>
#include <cstring>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

std::vector<uint8_t> StoredBytes(const ContainerHeader& header)
{
    if (header.HasSlots()) {
        const ContainerHeader::Copy copy = header.EncodeCopy();
        return {copy.begin(), copy.end()};
    }
    const ContainerHeader::Block block = header.Encode();
    return {block.begin(), block.end()};
}

[[noreturn]] void WriteFailed(const std::string& path)
{
    throw ClientError(ClientFault::Io, "cannot write " + path + ": " + std::strerror(errno));
}

} // namespace

ContainerHeader BackUpHeader(const std::string& path, const std::string& backup)
{
    const ContainerHeader header = ReadContainerHeader(path);
    if (::access(backup.c_str(), F_OK) == 0) {
        throw ClientError(ClientFault::Usage, backup + " exists already");
    }
    const std::vector<uint8_t> bytes = StoredBytes(header);
    StagedFile file = StagedFile::Begin(backup, 0600);
    if (!WriteAt(file.Descriptor(), bytes.data(), bytes.size(), 0)) {
        WriteFailed(backup);
    }
    file.Publish(false);
    return header;
}

UnlockedContainer RestoreHeader(const std::string& path, const std::string& backup, const SecretSource& secret)
{
    // One byte more than the largest valid backup tells an oversized file apart: a 2048-byte copy
    // reads as 2048 and passes, while anything longer reads as 2049 and is refused.
    std::vector<uint8_t> bytes(ContainerHeader::CopySize + 1);
    const size_t length = ReadFileStart(backup, "header backup", ClientFault::NotContainer, bytes.data(), bytes.size());
    if (length > ContainerHeader::CopySize) {
        throw ClientError(ClientFault::NotContainer, backup + " is longer than a header backup");
    }
    UnlockedContainer restored{path, ContainerHeader::Decode(bytes.data(), length, backup), {}};
    struct stat status {};
    const FileDescriptor file = OpenRegularFile(path, O_RDWR, "container", ClientFault::NotContainer, &status);
    const ContainerHeader& header = restored.header;
    // Only a container that is too short is refused; one longer than the header describes is
    // accepted. With data at 4096 and a disk of 8192 bytes, the file needs at least 12288.
    if (static_cast<uint64_t>(status.st_size) < header.dataOffset + header.diskSize) {
        throw ClientError(ClientFault::NotContainer, "the header in " + backup + " describes a container of " +
                                                         std::to_string(header.dataOffset + header.diskSize) +
                                                         " bytes; " + path + " is shorter");
    }
    // This stays ahead of every write, so an exception from obtaining the secret or finding the
    // key leaves the container as it was. Without a cipher there is no key to find, and the
    // result's key stays empty.
    if (header.cipherType != CipherTypeNone) {
        const SecretBytes typed = secret.ObtainFor(header, backup);
        FoundKey found = FindDiskKey(header, typed, backup);
        restored.key = std::move(found.key);
        restored.slot = found.slot;
    }
    if (header.HasSlots()) {
        WriteHeaderCopies(file.Get(), header, path);
        return restored;
    }
    // A format 1 header is one block; a format 2 copy left behind it would
    // be read should that block ever be damaged, so it goes too, once the
    // block is durable.
    const std::vector<uint8_t> block = StoredBytes(header);
    // The zeros run from the end of the block to the end of the copies' area or the start of the
    // data, whichever comes first. A 512-byte block with data at offset 1024 gives 512 zeros.
    const std::vector<uint8_t> zeros(std::min(header.dataOffset, ContainerHeader::CopiesEnd) - block.size());
    // The chain stops at the first failing step, so errno still belongs to that step when
    // WriteFailed reads it.
    if (!WriteAt(file.Get(), block.data(), block.size(), 0) || ::fsync(file.Get()) != 0 ||
        !WriteAt(file.Get(), zeros.data(), zeros.size(), block.size()) || ::fsync(file.Get()) != 0) {
        WriteFailed(path);
    }
    return restored;
}
