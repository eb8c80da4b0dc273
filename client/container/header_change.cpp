/*
 * Changes an existing container's header in memory and stores it through StoreHeader, which seals
 * it before writing. Upgrading moves the format 1 derivation settings into a key slot, and
 * resizing orders its file changes around the header write. Free slot lookup and key file writing
 * are helpers that leave the container alone.
 */
#include "client/container/header_change.h"

#include "client/container/file_io.h"
#include "client/container/header_authentication.h"
#include "client/container/header_copies.h"
#include "client/container/key_slots.h"
#include "client/container/regular_file.h"
#include "client/error/client_error.h"

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <unistd.h>

UnlockedContainer UpgradeContainer(const std::string& path, const SecretSource& secret)
{
    const ContainerHeader old = ReadContainerHeader(path);
    if (old.HasSlots()) {
        throw ClientError(ClientFault::Usage, path + " is format version " + std::to_string(old.version) + " already");
    }
    // Format 2 needs the whole area of both copies, so data that starts inside it would be
    // overwritten by the upgrade.
    if (old.dataOffset < ContainerHeader::CopiesEnd) {
        throw ClientError(ClientFault::Usage, path + "'s data starts at offset " + std::to_string(old.dataOffset) +
                                                  ", where the header needs " +
                                                  std::to_string(ContainerHeader::CopiesEnd) + " bytes");
    }
    if (old.keyLength > KeySlot::MaxKeyLength) {
        throw ClientError(ClientFault::Usage, "a key slot holds keys of up to 40 bytes, " + path + "'s has " +
                                                  std::to_string(old.keyLength));
    }
    // Receives the secret that opened the container, so that the new slot can be made for the same
    // one.
    SecretBytes accepted;
    UnlockedContainer container = UnlockContainer(path, secret, &accepted);
    ContainerHeader& header = container.header;
    // From here the key is derived per slot, so the header's own derivation fields are cleared.
    // The slot below takes its settings from `old`, a separate copy that these assignments do not
    // touch.
    header.version = ContainerHeader::FormatVersion;
    header.kdf = 0;
    header.secret = SecretKind::None;
    header.kdfTime = header.kdfMemoryKiB = header.kdfParallelism = 0;
    header.salt = {};
    if (header.cipherType != CipherTypeNone) {
        header.slots[0] = MakeKeySlot(accepted, old.secret, {old.kdfTime, old.kdfMemoryKiB, old.kdfParallelism},
                                      container.key);
        container.slot = 0;
    }
    StoreHeader(container);
    return container;
}

void ResizeContainer(UnlockedContainer& container, uint64_t diskSize, ProgressMeter* progress)
{
    ContainerHeader& header = container.header;
    if (!header.HasSlots()) {
        throw ClientError(ClientFault::Usage,
                          container.path + " is format version 1: korvane upgrade makes it format 2 first");
    }
    const std::string sizeProblem = DiskSizeProblem(diskSize, header.dataOffset);
    if (!sizeProblem.empty()) {
        throw ClientError(ClientFault::Usage, sizeProblem);
    }
    const FileDescriptor file = OpenRegularFile(container.path, O_RDWR | O_CLOEXEC, "container",
                                                ClientFault::NotContainer);
    // Reads errno, so it has to be called straight after the call that failed.
    auto failed = [&]() {
        throw ClientError(ClientFault::Io, "cannot resize " + container.path + ": " + std::strerror(errno));
    };
    const uint64_t oldEnd = header.dataOffset + header.diskSize;
    const uint64_t newEnd = header.dataOffset + diskSize;
    // Growing extends and syncs the file before the header changes, so an interruption leaves the
    // old header with unused bytes behind its disk. With data at 4096, going from 8192 to 12288
    // bytes fills 4096 random bytes from offset 12288.
    if (diskSize > header.diskSize) {
        if (::ftruncate(file.Get(), static_cast<off_t>(newEnd)) != 0) {
            failed();
        }
        if (header.cipherType != CipherTypeNone) {
            FillRandom(file.Get(), oldEnd, newEnd - oldEnd, container.path, progress);
        }
        if (::fsync(file.Get()) != 0) {
            failed();
        }
    }
    header.diskSize = diskSize;
    StoreHeader(container);
    // Shrinking cuts the file only after the smaller header is stored; the other order could leave
    // a header that names sectors already gone. An unchanged size skips both branches and just
    // stores the header again.
    if (newEnd < oldEnd && (::ftruncate(file.Get(), static_cast<off_t>(newEnd)) != 0 || ::fsync(file.Get()) != 0)) {
        failed();
    }
}

void StoreHeader(UnlockedContainer& container)
{
    // Sealing needs the disk key, so a container without a cipher is stored unsealed. It must
    // precede the write, which encodes the header as it stands.
    if (container.header.cipherType != CipherTypeNone) {
        SealHeader(container.header, container.key);
    }
    const FileDescriptor file = OpenRegularFile(container.path, O_RDWR | O_CLOEXEC, "container",
                                                ClientFault::NotContainer);
    WriteHeaderCopies(file.Get(), container.header, container.path);
    // Both copies now hold this header, so a note that it came from the second copy no longer
    // applies.
    container.header.copy = HeaderCopy::First;
    container.header.firstCopyProblem.clear();
}

std::optional<size_t> FreeSlot(const ContainerHeader& header)
{
    for (size_t i = 0; i < header.slots.size(); ++i) {
        if (!header.slots[i].InUse()) {
            return i;
        }
    }
    return std::nullopt;
}

void WriteNewKeyFile(const std::string& path, const SecretBytes& bytes)
{
    // The bytes go to a staged file, and Publish is reached only after all of them are written.
    StagedFile file = StagedFile::Begin(path, 0600);
    if (!WriteAt(file.Descriptor(), bytes.Data(), bytes.Size(), 0)) {
        throw ClientError(ClientFault::Io, "cannot write " + path + ": " + std::strerror(errno));
    }
    file.Publish(false);
}
