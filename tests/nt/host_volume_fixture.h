// A machine with the host directory of one test mounted as volume C:.
#pragma once

#include "nt/machine.h"
#include "tests/nt/system_files.h"
#include "tests/support/host_files.h"
#include "tests/support/status_assertions.h"
#include "tests/support/temporary_directory.h"

#include <gtest/gtest.h>

namespace test {

constexpr ACCESS_MASK ReadWrite = FILE_GENERIC_READ | FILE_GENERIC_WRITE;
constexpr ULONG ShareReadWrite = FILE_SHARE_READ | FILE_SHARE_WRITE;

class HostVolumeTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_STATUS(machine.MountVolume(u'C', directory.Path()), STATUS_SUCCESS); }
    void TearDown() override { EXPECT_EQ(machine.GetVerifier().Violations(), std::vector<std::string>{}); }

    // Opens a file for reading and writing, shared both ways.
    HANDLE OpenExisting(const std::u16string& path, ULONG options = FILE_SYNCHRONOUS_IO_NONALERT)
    {
        HANDLE handle = nullptr;
        Outcome opened = files.Open(path, ReadWrite, ShareReadWrite, FILE_OPEN, options, handle);
        EXPECT_STATUS(opened.status, STATUS_SUCCESS);
        return handle;
    }

    TemporaryDirectory directory;
    nt::Machine machine;
    SystemFiles files{machine};
};

} // namespace test
