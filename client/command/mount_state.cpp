#include "client/command/mount_state.h"

#include <charconv>
#include <fstream>
#include <iomanip>
#include <sstream>

#include <openssl/sha.h>

std::filesystem::path MountState::FolderFor(const std::filesystem::path& directory)
{
    const std::string name = std::filesystem::weakly_canonical(directory).string();
    unsigned char digest[SHA256_DIGEST_LENGTH];
    SHA256(reinterpret_cast<const unsigned char*>(name.data()), name.size(), digest);
    std::ostringstream hex;
    for (int i = 0; i < 8; ++i) {
        hex << std::hex << std::setw(2) << std::setfill('0') << static_cast<int>(digest[i]);
    }
    return std::filesystem::path("/run/korvane/mounts") / hex.str();
}

bool MountState::Save() const
{
    std::ofstream out(Folder() / "state", std::ios::trunc);
    out << "directory " << std::filesystem::weakly_canonical(directory).string() << "\n"
        << "container " << container << "\n"
        << "server " << server << "\n"
        << "fuse " << fuse << "\n"
        << "loop " << loopDevice << "\n";
    return static_cast<bool>(out.flush());
}

std::optional<MountState> MountState::Load(const std::filesystem::path& directory)
{
    std::ifstream in(FolderFor(directory) / "state");
    if (!in) {
        return std::nullopt;
    }
    MountState state;
    state.directory = directory;
    std::string line;
    while (std::getline(in, line)) {
        const size_t space = line.find(' ');
        if (space == std::string::npos) {
            continue;
        }
        const std::string key = line.substr(0, space);
        const std::string value = line.substr(space + 1);
        if (key == "container") {
            state.container = value;
        } else if (key == "server" || key == "fuse") {
            pid_t pid = -1;
            std::from_chars(value.data(), value.data() + value.size(), pid);
            (key == "server" ? state.server : state.fuse) = pid;
        } else if (key == "loop") {
            state.loopDevice = value;
        }
    }
    return state;
}
