# Writes the table of status names from the definitions in ntkernel/status.h,
# so that every value the header defines has its name.
# cmake -DHEADER=<ntkernel/status.h> -DOUTPUT=<file.cpp> -P status_names.cmake
file(STRINGS ${HEADER} definitions
  REGEX "^#define STATUS_[A-Z0-9_]+ +NTSTATUS_VALUE\\(0x[0-9A-Fa-f]+\\)")
set(entries "")
foreach(definition IN LISTS definitions)
  string(REGEX MATCH "^#define (STATUS_[A-Z0-9_]+) +NTSTATUS_VALUE\\((0x[0-9A-Fa-f]+)\\)" _ "${definition}")
  string(APPEND entries "    {NTSTATUS_VALUE(${CMAKE_MATCH_2}), \"${CMAKE_MATCH_1}\"},\n")
endforeach()
file(WRITE ${OUTPUT}.new "// Generated from ntkernel/status.h by nt/src/rtl/status_names.cmake.
#include \"rtl/status_table.h\"

namespace nt {

const StatusNameEntry StatusNames[] = {
${entries}};
const size_t StatusNameCount = sizeof StatusNames / sizeof StatusNames[0];

} // namespace nt
")
# An unchanged table keeps its time stamp, so nothing is rebuilt for it.
file(COPY_FILE ${OUTPUT}.new ${OUTPUT} ONLY_IF_DIFFERENT)
file(REMOVE ${OUTPUT}.new)
