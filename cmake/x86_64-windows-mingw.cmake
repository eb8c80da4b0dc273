# korvane.exe for 64-bit Windows (build/windows-x64-client).
set(KORVANE_WINDOWS_PROCESSOR x86_64)
include(${CMAKE_CURRENT_LIST_DIR}/windows-mingw.cmake)
