// Looking for bytes in another process's memory, as someone who can read
// /proc/PID/mem would (root, or the process's own user where ptrace is
// allowed).
#pragma once

#include "tests/support/host_files.h"

#include <cstdint>
#include <string>
#include <vector>

#include <sys/types.h>

namespace test {

struct MemoryScan {
    size_t found = 0;   // places where the bytes stand
    size_t scanned = 0; // bytes read
    std::vector<uint64_t> places;
};

// Every readable mapping of `pid` but the sanitizers' huge reserved ones.
MemoryScan ScanProcessMemory(pid_t pid, const Bytes& needle);

// The only child of `parent`, or -1.
pid_t ChildOf(pid_t parent);

// What a process holds now, as /proc/PID/status tells it.
struct ProcessFootprint {
    uint64_t residentBytes = 0;
    unsigned threads = 0;
};
ProcessFootprint FootprintOf(pid_t pid);

// The VmFlags of the mapping of `pid` that holds `address` ("rd wr lo dd
// ..."), as /proc/PID/smaps tells them; empty when none holds it.
std::string MappingFlagsAt(pid_t pid, uint64_t address);

} // namespace test
