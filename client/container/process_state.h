// Whether a process still runs. A process lives while any of its threads
// does: one whose main thread has ended shows that thread as a zombie while
// the others run on, still holding its files and locks, as a server does
// while it shuts down.
#pragma once

#include <sys/types.h>

enum class ProcessState {
    Gone,    // no such process, or nothing of it but a zombie
    Running, // its main thread runs
    Ending,  // its main thread has ended; others still run
};

ProcessState StateOfProcess(pid_t pid);
