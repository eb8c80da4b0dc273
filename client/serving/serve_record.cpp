#include "client/serving/serve_record.h"

#include "client/container/process_state.h"
#include "client/container/run_folder.h"
#include "client/nbd/stopping_mark.h"

#include <cstdlib>
#include <fstream>
#include <sstream>

#include <sys/stat.h>
#include <unistd.h>

namespace {

std::filesystem::path FileOf(pid_t pid)
{
    return ServeRecord::Folder() / std::to_string(pid);
}

std::filesystem::path MarkOf(pid_t pid)
{
    return StoppingMarkOf(ServeRecord::Folder().string(), pid);
}

std::optional<ServeRecord> Read(const std::filesystem::path& file)
{
    std::ifstream in(file);
    ServeRecord record;
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream fields(line);
        std::string key;
        fields >> key;
        if (key == "serve") {
            fields >> record.serve.pid >> record.serve.startTime;
        } else if (key == "nbdkit") {
            fields >> record.nbdkit.pid >> record.nbdkit.startTime;
        } else if (key == "export") {
            // export ACCESS URI CONTAINER: the container path goes last, as
            // it may hold spaces.
            ServeRecord::Export served;
            std::string access;
            fields >> access >> served.uri;
            std::getline(fields >> std::ws, served.container);
            served.readOnly = access == "read-only";
            record.exports.push_back(served);
        }
    }
    if (record.serve.pid <= 0) {
        return std::nullopt;
    }
    return record;
}

} // namespace

std::filesystem::path ServeRecord::Folder()
{
    return RunFolder("served");
}

bool ServeRecord::Save() const
{
    std::error_code failed;
    std::filesystem::create_directories(Folder(), failed);
    // The folder names containers and sockets: its owner's alone.
    struct stat status {};
    if (failed || ::chmod(Folder().c_str(), 0700) != 0 || ::stat(Folder().c_str(), &status) != 0 ||
        status.st_uid != ::geteuid()) {
        return false;
    }
    std::ofstream out(FileOf(serve.pid), std::ios::trunc);
    out << "serve " << serve.pid << " " << serve.startTime << "\n"
        << "nbdkit " << nbdkit.pid << " " << nbdkit.startTime << "\n";
    for (const Export& served : exports) {
        out << "export " << (served.readOnly ? "read-only " : "read-write ") << served.uri << " " << served.container
            << "\n";
    }
    return static_cast<bool>(out.flush());
}

std::string ServeRecord::State() const
{
    std::error_code missing;
    if (std::filesystem::exists(MarkOf(nbdkit.pid), missing) || StateOfProcess(nbdkit.pid) == ProcessState::Ending) {
        return "stopping";
    }
    return StillRunning(nbdkit) ? "serving" : "broken";
}

void ServeRecord::Remove() const
{
    std::error_code ignored;
    std::filesystem::remove(FileOf(serve.pid), ignored);
    std::filesystem::remove(MarkOf(nbdkit.pid), ignored);
}

std::vector<ServeRecord> ServeRecord::Running()
{
    std::vector<ServeRecord> records;
    std::error_code missing;
    for (const auto& entry : std::filesystem::directory_iterator(Folder(), missing)) {
        if (entry.path().extension() == ".stopping") {
            // The mark of a server that ended before its record was removed.
            if (!ProcessAlive(std::atoi(entry.path().stem().c_str()))) {
                std::filesystem::remove(entry.path(), missing);
            }
            continue;
        }
        std::optional<ServeRecord> record = Read(entry.path());
        if (record && StillRunning(record->serve)) {
            records.push_back(*record);
        } else if (record) {
            record->Remove();
        }
    }
    return records;
}
