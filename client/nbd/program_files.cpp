/*
 * Starts from the running program's own place, read through /proc/self/exe, so neither the working
 * directory nor PATH affects the result.
 */
#include "client/nbd/program_files.h"

std::filesystem::path ProgramFile(const std::string& name)
{
    const std::filesystem::path programDirectory = std::filesystem::read_symlink("/proc/self/exe").parent_path();
    const std::filesystem::path beside = programDirectory / name;
    if (std::filesystem::exists(beside)) {
        return beside;
    }
    return (programDirectory / KORVANE_FILES_FROM_PROGRAM / name).lexically_normal();
}
