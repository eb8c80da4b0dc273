# korvane.exe for 32-bit Windows (build/windows-client).
set(KORVANE_WINDOWS_PROCESSOR i686)
include(${CMAKE_CURRENT_LIST_DIR}/windows-mingw.cmake)
