# korvane.exe: the Windows client, a user-mode program built with
# mingw-w64's compilers (the variant on Windows' own threads, so that the
# program needs no threading DLL) and linked statically. Included by the
# toolchain file of one processor, which sets KORVANE_WINDOWS_PROCESSOR to
# i686 or x86_64.
include(${CMAKE_CURRENT_LIST_DIR}/windows-system.cmake)
set(CMAKE_C_COMPILER ${KORVANE_WINDOWS_PROCESSOR}-w64-mingw32-gcc-win32)
set(CMAKE_CXX_COMPILER ${KORVANE_WINDOWS_PROCESSOR}-w64-mingw32-g++-win32)
set(CMAKE_RC_COMPILER ${KORVANE_WINDOWS_PROCESSOR}-w64-mingw32-windres)
set(CMAKE_FIND_ROOT_PATH /usr/${KORVANE_WINDOWS_PROCESSOR}-w64-mingw32)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")
# The tree builds the client alone (CMakeLists.txt asks for this).
set(KORVANE_WINDOWS_CLIENT ON)
