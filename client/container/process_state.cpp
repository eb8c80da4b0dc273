/*
 * Tells from /proc whether a process runs, is ending or is gone. The main thread's state is read
 * first, and the other threads are looked at only when it is dead.
 */
#include "client/container/process_state.h"

#include <filesystem>
#include <fstream>
#include <string>

namespace {

// The state letter of /proc/.../stat: the field after the command's
// closing parenthesis, which may hold spaces itself.
char StateIn(const std::filesystem::path& stat)
{
    std::ifstream in(stat);
    std::string text;
    if (!std::getline(in, text)) {
        return 0;
    }
    // Searching from the end copes with parentheses in the command: in "7 (a) b) S 1" the last one
    // is found, and the letter two places on is S.
    const size_t close = text.rfind(')');
    return close == std::string::npos || close + 2 >= text.size() ? 0 : text[close + 2];
}

bool Dead(char state)
{
    return state == 0 || state == 'Z' || state == 'X';
}

} // namespace

ProcessState StateOfProcess(pid_t pid)
{
    if (pid <= 0) {
        return ProcessState::Gone;
    }
    const std::filesystem::path process = "/proc/" + std::to_string(pid);
    if (!Dead(StateIn(process / "stat"))) {
        return ProcessState::Running;
    }
    std::error_code gone;
    // With the error code, a task folder that has vanished gives an empty loop instead of an
    // exception, and the process counts as gone.
    for (const auto& task : std::filesystem::directory_iterator(process / "task", gone)) {
        if (!Dead(StateIn(task.path() / "stat"))) {
            return ProcessState::Ending;
        }
    }
    return ProcessState::Gone;
}
