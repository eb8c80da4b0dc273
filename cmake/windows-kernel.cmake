# korvane.sys: clang for Windows with the Microsoft ABI (its structured
# exception frames among it), against the kernel headers of mingw-w64, for
# kernel mode. Included by the toolchain file of one processor, which sets
# KORVANE_WINDOWS_PROCESSOR to i686 or x86_64.
include(${CMAKE_CURRENT_LIST_DIR}/windows-system.cmake)
set(CMAKE_C_COMPILER clang)
set(CMAKE_CXX_COMPILER clang++)
set(CMAKE_C_COMPILER_TARGET ${KORVANE_WINDOWS_PROCESSOR}-pc-windows-msvc)
set(CMAKE_CXX_COMPILER_TARGET ${KORVANE_WINDOWS_PROCESSOR}-pc-windows-msvc)
set(CMAKE_AR llvm-ar CACHE FILEPATH "")
set(CMAKE_RANLIB llvm-ranlib CACHE FILEPATH "")
# Nothing links against a user-mode runtime, so the compiler checks build
# libraries, not programs.
set(CMAKE_TRY_COMPILE_TARGET_TYPE STATIC_LIBRARY)
set(KORVANE_MINGW_ROOT /usr/share/mingw-w64 CACHE PATH "mingw-w64's headers")
set(KORVANE_MINGW_LIBRARIES /usr/${KORVANE_WINDOWS_PROCESSOR}-w64-mingw32/lib CACHE PATH
    "mingw-w64's import libraries for the processor")
