#include "client/container/container_lock.h"

#include "client/container/process_state.h"
#include "client/container/regular_file.h"
#include "client/container/run_folder.h"
#include "client/error/client_error.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <vector>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Records live where every korvane command of this user finds them; the
// root's in the run directory beside the mount states.
std::filesystem::path RecordFolder()
{
    return RunFolder("locks");
}

// Records of one container share this prefix; the holder's pid follows.
std::string RecordPrefix(const struct stat& status)
{
    std::ostringstream text;
    text << std::hex << status.st_dev << "-" << status.st_ino << ".";
    return text.str();
}

// The start time of a process (clock ticks since boot), which tells it
// from a later process given the same pid; 0 when there is none.
unsigned long long StartTime(pid_t pid)
{
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text;
    if (!std::getline(stat, text)) {
        return 0;
    }
    // The command name in parentheses may hold spaces; fields are counted
    // after it. State is field 3, the start time field 22.
    std::istringstream fields(text.substr(text.rfind(')') + 2));
    std::string field;
    for (int number = 3; number < 22 && fields >> field; ++number) {
        if (number == 3 && field == "Z" && StateOfProcess(pid) == ProcessState::Gone) {
            return 0;
        }
    }
    unsigned long long start = 0;
    fields >> start;
    return start;
}

void WriteRecord(const std::filesystem::path& record, pid_t pid, LockMode mode, const std::string& holder)
{
    const std::filesystem::path draft = record.string() + ".new";
    {
        std::ofstream out(draft, std::ios::trunc);
        out << pid << " " << StartTime(pid) << " " << (mode == LockMode::Exclusive ? "writes" : "reads") << "\n"
            << holder << "\n";
        if (!out) {
            return;
        }
    }
    std::error_code ignored;
    std::filesystem::rename(draft, record, ignored);
}

// "korvane serve (pid 41) writes to it", one for each record of a live
// holder of the container. Records of ended processes, of any container,
// are removed on the way: a server that was handed a lock leaves its record
// when it ends.
std::vector<std::string> LiveHolders(const std::string& prefix)
{
    std::vector<std::string> holders;
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(RecordFolder(), error)) {
        const std::string name = entry.path().filename().string();
        if (name.find(".new") != std::string::npos) {
            continue;
        }
        std::ifstream in(entry.path());
        pid_t pid = 0;
        unsigned long long start = 0;
        std::string access, holder;
        in >> pid >> start >> access;
        std::getline(in >> std::ws, holder);
        if (!in || StartTime(pid) != start) {
            std::filesystem::remove(entry.path(), error);
            continue;
        }
        if (name.rfind(prefix, 0) != 0) {
            continue;
        }
        holders.push_back(holder + " (pid " + std::to_string(pid) + ") " +
                          (access == "writes" ? "writes to it" : "reads it"));
    }
    return holders;
}

} // namespace

ContainerLock ContainerLock::Take(const std::string& path, LockMode mode, const std::string& holder)
{
    struct stat status {};
    FileDescriptor file = OpenRegularFile(path, O_RDONLY, "container", ClientFault::NotContainer, &status);
    if (::flock(file.Get(), (mode == LockMode::Exclusive ? LOCK_EX : LOCK_SH) | LOCK_NB) != 0) {
        if (errno != EWOULDBLOCK) {
            throw ClientError(ClientFault::Io, "cannot lock " + path + ": " + std::strerror(errno));
        }
        std::string holders;
        for (const std::string& holder : LiveHolders(RecordPrefix(status))) {
            holders += (holders.empty() ? "" : "; ") + holder;
        }
        throw ClientError(
            ClientFault::InUse,
            path + " is in use: " +
                (holders.empty() ? "another process holds it (no record of this user names it)" : holders));
    }
    return ContainerLock(std::move(file), mode, holder, RecordPrefix(status));
}

ContainerLock::ContainerLock(FileDescriptor file, LockMode mode, std::string holder, std::string recordPrefix)
    : file_(std::move(file)), mode_(mode), holder_(std::move(holder)), recordPrefix_(std::move(recordPrefix))
{
    std::error_code ignored;
    std::filesystem::create_directories(RecordFolder(), ignored);
    // Holders that ended without removing their records leave them to the
    // next one.
    LiveHolders(recordPrefix_);
    record_ = RecordFolder() / (recordPrefix_ + std::to_string(::getpid()));
    WriteRecord(record_, ::getpid(), mode_, holder_);
}

ContainerLock::ContainerLock(ContainerLock&& other) noexcept
    : file_(std::move(other.file_)), mode_(other.mode_), holder_(std::move(other.holder_)),
      recordPrefix_(std::move(other.recordPrefix_)), record_(std::move(other.record_)), handed_(other.handed_)
{
    other.record_.clear();
}

ContainerLock::~ContainerLock()
{
    if (!handed_ && !record_.empty()) {
        std::error_code ignored;
        std::filesystem::remove(record_, ignored);
    }
}

void ContainerLock::HandTo(pid_t pid)
{
    const std::filesystem::path handed = RecordFolder() / (recordPrefix_ + std::to_string(pid));
    WriteRecord(handed, pid, mode_, holder_);
    if (handed != record_) {
        std::error_code ignored;
        std::filesystem::remove(record_, ignored);
    }
    record_ = handed;
    handed_ = true;
}

bool SameFile(const std::string& first, const std::string& second)
{
    struct stat one {
    }, other{};
    return ::stat(first.c_str(), &one) == 0 && ::stat(second.c_str(), &other) == 0 && one.st_dev == other.st_dev &&
           one.st_ino == other.st_ino;
}
