/*
 * Answers with PsGetCurrentProcess, so both calls name the same process.
 */
#include "ntkernel.h"

PEPROCESS IoGetCurrentProcess()
{
    return PsGetCurrentProcess();
}
