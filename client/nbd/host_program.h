// Running the host's own tools (mount, losetup, nbdfuse, mke2fs, ...).
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include <sys/types.h>

struct ProgramResult {
    int exitStatus;       // -1 when the program could not be run or was killed
    std::string output;   // standard output
    std::string messages; // standard error
};

// The first line of a program's output or messages, for a one-line report.
std::string FirstLine(const std::string& text);

// Runs the program to its end; standard input is empty.
ProgramResult RunProgram(const std::vector<std::string>& arguments);
// The same with the program's standard output and error on descriptor
// `shown`, so that its own progress reaches the user; its exit status.
int RunProgramShown(const std::vector<std::string>& arguments, int shown);

// Starts the program in a session of its own, with its output appended to
// `log`, to outlive this process. The pid, or -1.
pid_t SpawnDetached(const std::vector<std::string>& arguments, const std::filesystem::path& log);

// Whether a process of that id still exists: any thread of it is more
// than a zombie.
bool ProcessAlive(pid_t pid);

// A process as it was seen once: its id and its start time, which tells it
// from a later process that was given the same id.
struct ProcessIdentity {
    pid_t pid = -1;
    uint64_t startTime = 0; // in clock ticks after boot, as /proc tells it
};
// The identity of a live process, or one with pid -1.
ProcessIdentity IdentifyProcess(pid_t pid);
// Whether the very process that was identified is still alive.
bool StillRunning(const ProcessIdentity& process);
