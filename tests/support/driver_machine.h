// A booted machine with the driver loaded, for tests. At the end of each
// test it checks that the driver gave back everything it took since its
// load and that the verifier saw no broken contract.
#pragma once

#include "nt/machine.h"
#include "tests/support/status_assertions.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace test {

nt::DriverImage KorvaneImage();

// Opens `name` from `process` with NtCreateFile; the status is returned and
// the handle stored on success.
NTSTATUS OpenDevice(nt::Process& process, const std::u16string& name, ACCESS_MASK access, HANDLE* handle);
// Sends a METHOD_BUFFERED control request through the native services.
NTSTATUS Control(HANDLE handle, ULONG code, const void* input, ULONG inputLength, void* output, ULONG outputLength,
                 IO_STATUS_BLOCK* statusBlock);

// Takes the control device's link name before the driver loads, as another
// driver could, with a link to a device that does not exist; and gives it
// back.
void TakeControlLinkName(nt::Machine& machine);
void ReturnControlLinkName(nt::Machine& machine);

class DriverMachineTest : public ::testing::Test {
protected:
    explicit DriverMachineTest(nt::MachineOptions options = {});
    void SetUp() override;
    void TearDown() override;

    // Violations so far, and clears them: for tests that provoke one.
    std::vector<std::string> TakeViolations();

    nt::Machine machine;
    std::unique_ptr<nt::Process> client;
};

} // namespace test
