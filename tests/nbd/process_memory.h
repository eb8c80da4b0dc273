// Looking for bytes in another process's memory, as someone who can read
// /proc/PID/mem would (root, or the process's own user where ptrace is
// allowed).
#pragma once

#include "tests/support/host_files.h"

#include <string>

#include <sys/types.h>

namespace test {

struct MemoryScan {
    size_t found = 0;   // places where the bytes stand
    size_t scanned = 0; // bytes read
};

// Every readable mapping of `pid` but the sanitizers' huge reserved ones.
MemoryScan ScanProcessMemory(pid_t pid, const Bytes& needle);

// The only child of `parent`, or -1.
pid_t ChildOf(pid_t parent);

// A number field of /proc/PID/status ("VmRSS", in KiB; "Threads"), or -1.
long ProcessStatusField(pid_t pid, const std::string& field);

} // namespace test
