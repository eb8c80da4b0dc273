// The kernel's file services as a test calls them: each call runs as a
// thread of the system process, with kernel handles, and hands back the
// status and the status block's information.
#pragma once

#include "nt/machine.h"

#include <string>
#include <vector>

namespace test {

struct Outcome {
    NTSTATUS status;
    ULONG_PTR information;
};

class SystemFiles {
public:
    explicit SystemFiles(nt::Machine& machine) : machine_(machine) {}

    // Opens `path`; on success `handle` receives the kernel handle.
    Outcome Open(const std::u16string& path, ACCESS_MASK access, ULONG share, ULONG disposition, ULONG options,
                 HANDLE& handle);
    Outcome Read(HANDLE handle, void* buffer, ULONG length, LONGLONG offset);
    Outcome Write(HANDLE handle, const void* buffer, ULONG length, LONGLONG offset);
    Outcome Flush(HANDLE handle);
    Outcome QueryStandard(HANDLE handle, FILE_STANDARD_INFORMATION& information, ULONG length = 24);
    Outcome FsControl(HANDLE handle, ULONG code, const void* input, ULONG inputLength, void* output,
                      ULONG outputLength);
    Outcome DeviceControl(HANDLE handle, ULONG code, void* output, ULONG outputLength);
    NTSTATUS Close(HANDLE handle);

private:
    nt::Machine& machine_;
};

} // namespace test
