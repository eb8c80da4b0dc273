/*
 * Opens a container by reading its header, then finding the disk key with a secret. The overload
 * taking a SecretSource obtains the secret and repeats after a wrong passphrase; each try goes
 * through the overload taking a read secret, which reads the header afresh. Unencrypted containers
 * return early with an empty key and slot -1.
 */
#include "client/container/container_unlock.h"

#include "client/container/file_start.h"
#include "client/container/header_copies.h"
#include "client/container/key_slots.h"
#include "client/error/client_error.h"

#include <vector>

ContainerHeader ReadContainerHeader(const std::string& path)
{
    std::vector<uint8_t> start(ContainerHeader::CopiesEnd);
    uint64_t fileSize = 0;
    const size_t got = ReadFileStart(path, "container", ClientFault::NotContainer, start.data(), start.size(),
                                     &fileSize);
    if (got < ContainerHeader::Size) {
        throw ClientError(ClientFault::NotContainer, path + " is too short to hold a container header");
    }
    ContainerHeader header = DecodeHeaderCopies(start.data(), got, path);
    // Decode refuses an offset and size whose sum would wrap, so this addition is exact. A longer
    // file is accepted.
    if (fileSize < header.dataOffset + header.diskSize) {
        throw ClientError(ClientFault::NotContainer, path + " is shorter than its header says: it has been truncated");
    }
    return header;
}

UnlockedContainer UnlockContainer(const std::string& path, const SecretSource& secret, SecretBytes* accepted)
{
    ContainerHeader header = ReadContainerHeader(path);
    if (header.cipherType == CipherTypeNone) {
        return UnlockContainer(path, nullptr);
    }
    // Ends only by returning or throwing: with three tries, a wrong passphrase on the first or
    // second asks again and the third rethrows. Other faults, and secrets that are not prompted
    // for, fail at once.
    for (int attempt = 1;; ++attempt) {
        SecretBytes typed = secret.ObtainFor(header, path, attempt > 1);
        try {
            UnlockedContainer unlocked = UnlockContainer(path, &typed);
            if (accepted != nullptr) {
                *accepted = std::move(typed);
            }
            return unlocked;
        } catch (const ClientError& error) {
            if (error.Fault() != ClientFault::WrongKey || !secret.Prompts() || attempt == PassphraseTries) {
                throw;
            }
        }
    }
}

UnlockedContainer UnlockContainer(const std::string& path, const SecretBytes* secret)
{
    UnlockedContainer unlocked{path, ReadContainerHeader(path), {}};
    if (unlocked.header.cipherType == CipherTypeNone) {
        return unlocked;
    }
    if (secret == nullptr) {
        throw ClientError(ClientFault::WrongKey, path + " is encrypted and no key was given");
    }
    FoundKey found = FindDiskKey(unlocked.header, *secret, path);
    unlocked.key = std::move(found.key);
    unlocked.slot = found.slot;
    return unlocked;
}
