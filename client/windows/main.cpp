// korvane.exe: the Windows client. Its arguments arrive as UTF-16 and are
// handed on as the UTF-8 the shared command code works in.
#include <iostream>

#include "client/cli/command_main.h"
#include "client/windows/wide_text.h"

int wmain(int argc, wchar_t** argv)
{
    std::vector<std::string> words;
    for (int i = 1; i < argc; ++i) {
        words.push_back(Utf8Text(argv[i]));
    }
    return RunCommandLine(words, nullptr);
}
