#include "client/serving/served_containers.h"

#include "client/cli/header_copy_notice.h"
#include "client/cli/secret_options.h"
#include "client/error/client_error.h"
#include "client/export/client_image.h"
#include "client/library/secret_residue.h"
#include "client/nbd/program_files.h"
#include "client/serving/serve_record.h"
#include "korvane_interface.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <iostream>

#include <thread>

#include <openssl/crypto.h>

#include <sched.h>
#include <sys/stat.h>

std::vector<ServedContainer> UnlockedContainers::Served() const
{
    std::vector<ServedContainer> served;
    for (size_t i = 0; i < containers.size(); ++i) {
        served.push_back({containers[i].get(), readOnly[i], locks[i].Descriptor()});
    }
    return served;
}

void UnlockedContainers::ForgetKeys()
{
    for (const std::unique_ptr<UnlockedContainer>& container : containers) {
        container->key = SecretBytes();
    }
    ForgetSecretResidue();
}

void UnlockedContainers::HandLocksTo(pid_t pid)
{
    for (ContainerLock& lock : locks) {
        lock.HandTo(pid);
    }
}

namespace {

// Every disk takes at least one of the driver's slots.
void RefuseMoreThanSlots(const std::vector<std::string>& paths)
{
    if (paths.size() > DiskSlotCount) {
        throw ClientError(ClientFault::Usage, std::to_string(paths.size()) + " containers given: the driver has " +
                                                  std::to_string(DiskSlotCount) + " slots, one disk each");
    }
}

void RefuseRepeated(const std::vector<std::string>& paths)
{
    for (size_t i = 0; i < paths.size(); ++i) {
        for (size_t j = i + 1; j < paths.size(); ++j) {
            if (SameFile(paths[i], paths[j])) {
                throw ClientError(ClientFault::Usage,
                                  paths[i] + " and " + paths[j] + " are the same container: serve it once");
            }
        }
    }
}

// Whether a server that was asked to stop, and still runs, exports `path`.
bool ServedByAStoppingServer(const std::string& path)
{
    for (const ServeRecord& record : ServeRecord::Running()) {
        for (const ServeRecord::Export& exported : record.exports) {
            if (SameFile(exported.container, path) && record.State() == "stopping") {
                return true;
            }
        }
    }
    return false;
}

bool Writable(const std::string& path)
{
    struct stat status {};
    return ::stat(path.c_str(), &status) == 0 && (status.st_mode & 0222) != 0;
}

} // namespace

UnlockedContainers UnlockForServing(const std::vector<std::string>& paths, const OptionList& options, bool allReadOnly,
                                    const std::string& holder)
{
    RefuseMoreThanSlots(paths);
    const SecretSource source = SecretFrom(options);
    // Headers first: a missing or foreign file is named before any secret
    // is asked for.
    std::vector<ContainerHeader> headers;
    const ContainerHeader* encrypted = nullptr;
    for (const std::string& path : paths) {
        headers.push_back(ReadContainerHeader(path));
        NoteHeaderCopy(headers.back(), path, holder, std::cerr);
    }
    RefuseRepeated(paths);
    UnlockedContainers unlocked;
    for (const std::string& path : paths) {
        unlocked.readOnly.push_back(allReadOnly || !Writable(path));
        try {
            unlocked.locks.push_back(
                ContainerLock::Take(path, unlocked.readOnly.back() ? LockMode::Shared : LockMode::Exclusive, holder));
        } catch (const ClientError& refused) {
            if (refused.Fault() == ClientFault::InUse && ServedByAStoppingServer(path)) {
                throw ClientError(ClientFault::InUse, std::string(refused.what()) +
                                                          "; that server is stopping: try again once it has "
                                                          "ended (korvane status shows it until then)");
            }
            throw;
        }
    }
    for (size_t i = 0; i < headers.size(); ++i) {
        if (headers[i].cipherType != CipherTypeNone && encrypted == nullptr) {
            encrypted = &headers[i];
        }
    }
    // The first encrypted container takes the secret, typed again when it
    // was wrong; the others share the one it accepted.
    SecretBytes secret;
    std::unique_ptr<UnlockedContainer> first;
    const size_t firstIndex = encrypted ? static_cast<size_t>(encrypted - headers.data()) : paths.size();
    if (encrypted != nullptr) {
        first = std::make_unique<UnlockedContainer>(UnlockContainer(paths[firstIndex], source, &secret));
    }
    // The server and the tools it starts inherit the environment; none of
    // them needs the passphrase. Unsetting alone would leave its bytes in
    // this process's environment block.
    if (source.passphraseEnv) {
        if (char* value = std::getenv(source.passphraseEnv->c_str())) {
            OPENSSL_cleanse(value, std::strlen(value));
        }
        ::unsetenv(source.passphraseEnv->c_str());
    }
    for (size_t i = 0; i < paths.size(); ++i) {
        unlocked.containers.push_back(i == firstIndex
                                          ? std::move(first)
                                          : std::make_unique<UnlockedContainer>(UnlockContainer(paths[i], &secret)));
    }
    return unlocked;
}

unsigned DefaultSlotsPerDisk(size_t disks)
{
    cpu_set_t allowed;
    CPU_ZERO(&allowed);
    const size_t processors = sched_getaffinity(0, sizeof allowed, &allowed) == 0
                                  ? static_cast<size_t>(CPU_COUNT(&allowed))
                                  : std::thread::hardware_concurrency();
    const size_t free = DiskSlotCount / std::max<size_t>(disks, 1);
    return static_cast<unsigned>(std::clamp<size_t>(std::min(processors, free), 1, DiskSlotCount));
}

std::filesystem::path DefaultClientImage()
{
    return ProgramFile(ClientImageName);
}

const OptionSpec ClientImageOption = {"--client-image", 0, "IMAGE",
                                      "the signed image the client process runs as (default:\nkorvane-client.exe, "
                                      "installed with the command)"};

std::filesystem::path ClientImageFrom(const OptionList& options)
{
    const std::optional<std::string> image = options.Value(ClientImageOption.name);
    return image ? std::filesystem::path(*image) : DefaultClientImage();
}
