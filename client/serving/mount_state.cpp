/*
 * Keeps each mount's record as lines of a key, a space and a value, in a folder named by a hash of
 * the directory's path. Save writes the keys that LoadFile reads, so a new field must be added to
 * both. Load finds one record through its directory, while All walks the folders without knowing
 * their directories.
 */
#include "client/serving/mount_state.h"

#include <charconv>
#include <fstream>
#include <iomanip>
#include <sstream>

#include <openssl/sha.h>

namespace {

std::string Identity(const ProcessIdentity& process)
{
    // The start time goes with the pid because the kernel reuses pids.
    return std::to_string(process.pid) + " " + std::to_string(process.startTime);
}

ProcessIdentity ParseIdentity(const std::string& value)
{
    ProcessIdentity process;
    std::istringstream fields(value);
    fields >> process.pid >> process.startTime;
    // Both numbers must parse; half an identity counts as none.
    return fields ? process : ProcessIdentity{};
}

std::optional<MountState> LoadFile(const std::filesystem::path& file)
{
    std::ifstream in(file);
    if (!in) {
        return std::nullopt;
    }
    MountState state;
    std::string line;
    while (std::getline(in, line)) {
        // Only the first space splits, so "directory /mnt/my disk" yields "/mnt/my disk". Lines
        // with an unknown key are passed over.
        const size_t space = line.find(' ');
        if (space == std::string::npos) {
            continue;
        }
        const std::string key = line.substr(0, space);
        const std::string value = line.substr(space + 1);
        if (key == "directory") {
            state.directory = value;
        } else if (key == "container") {
            state.container = value;
        } else if (key == "step") {
            state.step = value;
        } else if (key == "server" || key == "fuse") {
            (key == "server" ? state.server : state.fuse) = ParseIdentity(value);
        } else if (key == "loop") {
            state.loopDevice = value;
        }
    }
    return state;
}

} // namespace

std::filesystem::path MountState::MountsFolder()
{
    return "/run/korvane/mounts";
}

std::filesystem::path MountState::FolderFor(const std::filesystem::path& directory)
{
    // Links and dots are resolved, also where the last parts do not exist, so "/mnt/a" and
    // "/mnt/b/../a" share one folder if b is a plain folder.
    const std::string name = std::filesystem::weakly_canonical(directory).string();
    unsigned char digest[SHA256_DIGEST_LENGTH];
    SHA256(reinterpret_cast<const unsigned char*>(name.data()), name.size(), digest);
    std::ostringstream hex;
    // Eight digest bytes give a name of 16 digits. The width resets after each output and must be
    // set every time, so that 0x0a becomes "0a"; the cast prints a number instead of a character.
    for (int i = 0; i < 8; ++i) {
        hex << std::hex << std::setw(2) << std::setfill('0') << static_cast<int>(digest[i]);
    }
    return MountsFolder() / hex.str();
}

bool MountState::Save() const
{
    const std::filesystem::path file = Folder() / "state";
    // In the same folder as the record, so the rename stays within one file system and replaces it
    // in one step.
    const std::filesystem::path fresh = Folder() / "state.new";
    {
        std::ofstream out(fresh, std::ios::trunc);
        out << "directory " << std::filesystem::weakly_canonical(directory).string() << "\n"
            << "container " << container << "\n"
            << "step " << step << "\n"
            << "server " << Identity(server) << "\n"
            << "fuse " << Identity(fuse) << "\n"
            << "loop " << loopDevice << "\n";
        // A full disk or a missing folder shows here, before the rename, and the old record stays.
        if (!out.flush()) {
            return false;
        }
    }
    std::error_code failed;
    std::filesystem::rename(fresh, file, failed);
    return !failed;
}

bool MountState::Begin(const std::string& next)
{
    // The step changes in memory even when Save fails.
    step = next;
    return Save();
}

std::optional<MountState> MountState::Load(const std::filesystem::path& directory)
{
    std::optional<MountState> state = LoadFile(FolderFor(directory) / "state");
    if (state) {
        state->directory = directory;
    }
    return state;
}

std::vector<MountState> MountState::All()
{
    std::vector<MountState> states;
    std::error_code missing;
    // The lock files lie here too, but have no "state" beneath them and are skipped. A missing
    // folder gives an empty list.
    for (const auto& entry : std::filesystem::directory_iterator(MountsFolder(), missing)) {
        if (std::optional<MountState> state = LoadFile(entry.path() / "state")) {
            states.push_back(*state);
        }
    }
    return states;
}
