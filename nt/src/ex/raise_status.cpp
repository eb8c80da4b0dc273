// A raised status travels as a C++ exception to the nearest __try frame.
#include "ntkernel.h"

[[noreturn]] VOID ExRaiseStatus(NTSTATUS status)
{
    throw NT_RAISED_EXCEPTION{status};
}
