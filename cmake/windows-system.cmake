# The system both Windows toolchains build for, and its processor as CMake
# names it, from KORVANE_WINDOWS_PROCESSOR (i686 or x86_64), which the
# toolchain file of one processor sets.
set(CMAKE_SYSTEM_NAME Windows)
if(KORVANE_WINDOWS_PROCESSOR STREQUAL "i686")
  set(CMAKE_SYSTEM_PROCESSOR X86)
elseif(KORVANE_WINDOWS_PROCESSOR STREQUAL "x86_64")
  set(CMAKE_SYSTEM_PROCESSOR AMD64)
else()
  message(FATAL_ERROR "KORVANE_WINDOWS_PROCESSOR must be i686 or x86_64")
endif()
