# Reads the symbol table of the built crypto library and fails when the AES
# tables are not constant data (tables generated at run time live in
# writable memory and are filled by the first key set-up, a race between
# worker threads) or when the library allocates other than through
# LibraryCalloc and LibraryFree.
execute_process(COMMAND ${NM} ${ARCHIVE}
  OUTPUT_VARIABLE symbols
  RESULT_VARIABLE result)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "${NM} failed on ${ARCHIVE}")
endif()

set(failures "")
foreach(table FSb RSb FT0 FT1 FT2 FT3 RT0 RT1 RT2 RT3 RCON)
  string(REGEX MATCH "[0-9a-f]+ ([A-Za-z]) ${table}\n" line "${symbols}")
  set(type "${CMAKE_MATCH_1}")
  if(NOT line)
    list(APPEND failures "AES table ${table} not found")
  elseif(NOT type MATCHES "^[rR]$")
    list(APPEND failures "AES table ${table} has symbol type '${type}', not read-only data")
  endif()
endforeach()

foreach(allocator malloc calloc realloc free)
  if(symbols MATCHES " U ${allocator}\n")
    list(APPEND failures "the library calls ${allocator} of the C library")
  endif()
endforeach()
foreach(hook LibraryCalloc LibraryFree)
  if(NOT symbols MATCHES " U ${hook}\n")
    list(APPEND failures "the library does not call ${hook}")
  endif()
endforeach()

if(failures)
  list(JOIN failures "\n  " text)
  message(FATAL_ERROR "crypto library configuration:\n  ${text}")
endif()
message(STATUS "AES tables are read-only data; memory goes through the driver's hooks")
