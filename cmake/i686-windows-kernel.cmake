# korvane.sys for 32-bit Windows (build/windows).
set(KORVANE_WINDOWS_PROCESSOR i686)
include(${CMAKE_CURRENT_LIST_DIR}/windows-kernel.cmake)
