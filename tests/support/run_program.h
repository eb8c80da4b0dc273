// Runs a program with bytes on its standard input and collects its exit
// status, standard output and standard error.
#pragma once

#include <string>
#include <vector>

#include "tests/support/hex.h"

namespace test {

struct ProgramResult {
    int ExitStatus; // -1 when the program did not exit normally
    Bytes Output;
    std::string Errors;
};

ProgramResult RunProgram(const std::vector<std::string>& arguments, const Bytes& input);

} // namespace test
