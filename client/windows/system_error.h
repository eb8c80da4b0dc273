// A Win32 error code as a user reads it.
#pragma once

#include <string>

#include <windows.h>

// "the system's text (error N)".
std::string SystemErrorText(DWORD error);
