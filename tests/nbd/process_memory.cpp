#include "tests/nbd/process_memory.h"

#include <algorithm>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>

#include <fcntl.h>
#include <unistd.h>

namespace test {

MemoryScan ScanProcessMemory(pid_t pid, const Bytes& needle)
{
    // Shadow memory of a sanitizer build spans terabytes of untouched
    // pages; nothing of ours lives in a mapping that large.
    constexpr uint64_t LargestMapping = 1ull << 32;
    constexpr size_t Chunk = 8 << 20;
    MemoryScan scan;
    std::ifstream maps("/proc/" + std::to_string(pid) + "/maps");
    const int memory = ::open(("/proc/" + std::to_string(pid) + "/mem").c_str(), O_RDONLY | O_CLOEXEC);
    if (memory < 0 || needle.empty()) {
        return scan;
    }
    Bytes buffer(Chunk + needle.size());
    std::string line;
    while (std::getline(maps, line)) {
        std::istringstream fields(line);
        std::string range, permissions;
        fields >> range >> permissions;
        const uint64_t begin = std::stoull(range.substr(0, range.find('-')), nullptr, 16);
        const uint64_t end = std::stoull(range.substr(range.find('-') + 1), nullptr, 16);
        if (permissions[0] != 'r' || end - begin > LargestMapping || line.find("[vvar]") != std::string::npos) {
            continue;
        }
        // Chunks overlap by one needle less a byte, so nothing is lost at a seam.
        for (uint64_t at = begin; at < end; at += Chunk) {
            const size_t want = static_cast<size_t>(std::min<uint64_t>(end - at, Chunk + needle.size() - 1));
            const ssize_t got = ::pread(memory, buffer.data(), want, static_cast<off_t>(at));
            if (got <= 0) {
                break;
            }
            scan.scanned += std::min<size_t>(static_cast<size_t>(got), Chunk);
            const unsigned char* from = buffer.data();
            const unsigned char* const stop = buffer.data() + got;
            while (const void* place = ::memmem(from, static_cast<size_t>(stop - from), needle.data(), needle.size())) {
                ++scan.found;
                scan.places.push_back(at +
                                      static_cast<uint64_t>(static_cast<const unsigned char*>(place) - buffer.data()));
                from = static_cast<const unsigned char*>(place) + 1;
            }
        }
    }
    ::close(memory);
    return scan;
}

pid_t ChildOf(pid_t parent)
{
    std::ifstream children("/proc/" + std::to_string(parent) + "/task/" + std::to_string(parent) + "/children");
    pid_t child = -1;
    children >> child;
    return child;
}

ProcessFootprint FootprintOf(pid_t pid)
{
    ProcessFootprint footprint;
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line)) {
        std::istringstream fields(line);
        std::string key;
        uint64_t value = 0;
        fields >> key >> value;
        if (key == "VmRSS:") {
            footprint.residentBytes = value * 1024;
        } else if (key == "Threads:") {
            footprint.threads = static_cast<unsigned>(value);
        }
    }
    return footprint;
}

std::string MappingFlagsAt(pid_t pid, uint64_t address)
{
    std::ifstream smaps("/proc/" + std::to_string(pid) + "/smaps");
    std::string line;
    bool inside = false;
    while (std::getline(smaps, line)) {
        const size_t dash = line.find('-');
        const size_t space = line.find(' ');
        if (dash != std::string::npos && space != std::string::npos && dash < space &&
            line.find_first_not_of("0123456789abcdef") == dash) {
            const uint64_t begin = std::stoull(line.substr(0, dash), nullptr, 16);
            const uint64_t end = std::stoull(line.substr(dash + 1, space - dash - 1), nullptr, 16);
            inside = begin <= address && address < end;
        } else if (inside && line.rfind("VmFlags:", 0) == 0) {
            return line.substr(9);
        }
    }
    return "";
}

} // namespace test
