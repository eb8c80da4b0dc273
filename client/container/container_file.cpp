#include "client/container/container_file.h"

#include "client/container/file_io.h"
#include "client/container/header_authentication.h"
#include "client/container/header_copies.h"
#include "client/container/key_slots.h"
#include "client/error/client_error.h"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <vector>

#include <fcntl.h>
#include <openssl/rand.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr size_t FillChunk = 1 << 20;

// Between naming the key file and naming the container, an interrupt
// would leave a key file without its container: the signals that end a
// command wait until both have their names.
class InterruptsHeld {
public:
    InterruptsHeld()
    {
        sigset_t held;
        sigemptyset(&held);
        for (int signal : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) {
            sigaddset(&held, signal);
        }
        ::sigprocmask(SIG_BLOCK, &held, &saved_);
    }
    // Puts the earlier mask back rather than unblocking the four signals, so one that the caller
    // had blocked stays blocked. A signal that arrived in between is delivered once the mask
    // allows it.
    ~InterruptsHeld() { ::sigprocmask(SIG_SETMASK, &saved_, nullptr); }
    InterruptsHeld(const InterruptsHeld&) = delete;
    InterruptsHeld& operator=(const InterruptsHeld&) = delete;

private:
    sigset_t saved_;
};

[[noreturn]] void WriteFailed(const std::string& path)
{
    throw ClientError(ClientFault::Io, "cannot write " + path + ": " + std::strerror(errno));
}

// The folders of the container and of a new key file, looked for before a
// secret is asked for.
void RequireFolders(const std::string& path, const SecretSource& secret)
{
    for (const std::string& file : {path, secret.newKeyFile.value_or(path)}) {
        const std::filesystem::path folder = std::filesystem::path(file).parent_path();
        std::error_code error;
        if (!folder.empty() && !std::filesystem::is_directory(folder, error)) {
            throw ClientError(ClientFault::MissingFile,
                              "the folder " + folder.string() + " of " + file + " does not exist");
        }
    }
}

} // namespace

ContainerDraft::ContainerDraft(UnlockedContainer made, StagedFile file, const ContainerSpec& spec,
                               std::optional<ContainerLock> replaced)
    : made_(std::move(made)), file_(std::move(file)), replace_(spec.replace), replaced_(std::move(replaced))
{
}

ContainerDraft ContainerDraft::Begin(const std::string& path, const ContainerSpec& spec, const SecretSource& secret)
{
    const std::string sizeProblem = DiskSizeProblem(spec.diskSize, ContainerHeader::DefaultDataOffset);
    if (!sizeProblem.empty()) {
        throw ClientError(ClientFault::Usage, sizeProblem);
    }
    const bool encrypted = spec.cipherType != CipherTypeNone;
    if (encrypted && !spec.tune) {
        const std::string problem = KdfCostProblem(spec.cost);
        if (!problem.empty()) {
            throw ClientError(ClientFault::Usage, problem);
        }
    }
    UnlockedContainer made{path, {}, {}};
    ContainerHeader& header = made.header;
    header.cipherType = spec.cipherType;
    header.keyLength = encrypted ? spec.keyLength : 0;
    header.diskSize = spec.diskSize;
    if (encrypted && spec.keyLength > KeySlot::MaxKeyLength) {
        throw ClientError(ClientFault::Usage, "a key slot holds keys of up to 40 bytes");
    }
    // Every check comes before anything is written: a refused secret or
    // cost leaves nothing behind.
    std::optional<ContainerLock> replaced;
    if (::access(path.c_str(), F_OK) == 0) {
        if (!spec.replace) {
            throw ClientError(ClientFault::Usage, path + " exists already (give --force to replace it)");
        }
        replaced.emplace(ContainerLock::Take(path, LockMode::Exclusive, "korvane create --force"));
    }
    RequireFolders(path, secret);
    SecretBytes newKey;
    if (encrypted) {
        if (secret.newKeyFile && ::access(secret.newKeyFile->c_str(), F_OK) == 0) {
            throw ClientError(ClientFault::Usage, "key file " + *secret.newKeyFile + " exists already");
        }
        SecretBytes typed = secret.Obtain(true, path);
        // A tuned cost is checked by MakeKeySlot, still before anything is
        // written.
        made.key = NewDiskKey(header.keyLength);
        header.slots[0] = MakeKeySlot(typed, secret.Kind(), spec.tune ? spec.tune->Tune() : spec.cost, made.key);
        made.slot = 0;
        SealHeader(header, made.key);
        if (secret.newKeyFile) {
            newKey = std::move(typed);
        }
    }

    StagedFile file = StagedFile::Begin(path, 0600);
    if (::ftruncate(file.Descriptor(), static_cast<off_t>(header.dataOffset + header.diskSize)) != 0) {
        WriteFailed(path);
    }
    ContainerDraft draft(std::move(made), std::move(file), spec, std::move(replaced));
    if (!newKey.Empty()) {
        draft.newKeyFile_ = secret.newKeyFile;
        draft.newKey_ = std::move(newKey);
    }
    return draft;
}

void FillRandom(int fd, uint64_t offset, uint64_t length, const std::string& path, ProgressMeter* progress)
{
    std::vector<uint8_t> chunk(FillChunk);
    for (uint64_t done = 0; done < length;) {
        const size_t piece = static_cast<size_t>(std::min<uint64_t>(chunk.size(), length - done));
        if (RAND_bytes(chunk.data(), static_cast<int>(piece)) != 1) {
            throw ClientError(ClientFault::Io, "no random bytes to fill " + path);
        }
        if (!WriteAt(fd, chunk.data(), piece, offset + done)) {
            WriteFailed(path);
        }
        done += piece;
        if (progress != nullptr) {
            progress->Update(done);
        }
    }
    if (progress != nullptr) {
        progress->Finish();
    }
}

void ContainerDraft::FillRandom(ProgressMeter* progress)
{
    ::FillRandom(Descriptor(), made_.header.dataOffset, made_.header.diskSize, made_.path, progress);
}

UnlockedContainer ContainerDraft::Publish()
{
    const ContainerHeader::Copy copy = made_.header.EncodeCopy();
    if (!WriteAt(Descriptor(), copy.data(), copy.size(), ContainerHeader::SecondCopyOffset) ||
        !WriteAt(Descriptor(), copy.data(), copy.size(), 0)) {
        WriteFailed(made_.path);
    }
    std::optional<StagedFile> keyFile;
    if (newKeyFile_) {
        keyFile.emplace(StagedFile::Begin(*newKeyFile_, 0600));
        if (!WriteAt(keyFile->Descriptor(), newKey_.Data(), newKey_.Size(), 0)) {
            WriteFailed(*newKeyFile_);
        }
    }
    InterruptsHeld held;
    if (keyFile) {
        keyFile->Publish(false);
    }
    try {
        file_.Publish(replace_);
    } catch (...) {
        if (keyFile) {
            ::unlink(newKeyFile_->c_str());
        }
        throw;
    }
    return std::move(made_);
}

UnlockedContainer CreateContainer(const std::string& path, const ContainerSpec& spec, const SecretSource& secret,
                                  ProgressMeter* progress)
{
    ContainerDraft draft = ContainerDraft::Begin(path, spec, secret);
    // An unencrypted disk is not filled even when sparse is false: its hole already reads as
    // zeros.
    if (spec.cipherType != CipherTypeNone && !spec.sparse) {
        draft.FillRandom(progress);
    }
    return draft.Publish();
}
