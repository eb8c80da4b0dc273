// The driver loaded on a machine whose volume C: (\Device\HarddiskVolume1)
// holds signed.exe and other.exe, validly signed, and tampered.exe, whose
// signature fails the final comparison (one library call, then refused).
#pragma once

#include "driver/admission/caller_admission.h"
#include "driver/core/driver_globals.h"
#include "tests/admission/image_check_fixture.h"
#include "tests/admission/library_call_counter.h"
#include "tests/support/driver_machine.h"
#include "tests/support/host_files.h"
#include "tests/support/temporary_directory.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace test {

class CallerAdmissionTest : public DriverMachineTest {
protected:
    void SetUp() override
    {
        DriverMachineTest::SetUp();
        REQUIRE_BUILT_IN_SIGNING_KEY();
        ASSERT_STATUS(machine.MountVolume(u'C', directory.Path()), STATUS_SUCCESS);
        Place("signed.exe", SignedSyntheticImage());
        Place("other.exe", SignedSyntheticImage(true));
        ImageBytes tampered = SignedSyntheticImage();
        tampered[0x300] ^= 1;
        Place("tampered.exe", tampered);
        ResetLibraryCallCounts();
    }

    void Place(const std::string& name, const ImageBytes& image)
    {
        std::filesystem::create_directories((directory / name).parent_path());
        WriteHostFile(directory / name, Bytes(image.begin(), image.end()));
    }

    std::unique_ptr<nt::Process> Start(const std::string& image)
    {
        std::u16string name = std::filesystem::path(image).u16string();
        std::replace(name.begin(), name.end(), u'/', u'\\');
        return machine.CreateProcess(u"\\Device\\HarddiskVolume1\\" + name, nt::Token::StandardUser());
    }

    // AdmitCaller as the disk devices ask it, in a thread of the process.
    bool Admit(nt::Process& process)
    {
        bool admitted = false;
        process.Run([&] { admitted = Globals.Admission->AdmitCaller(IoGetCurrentProcess()) != FALSE; });
        return admitted;
    }

    TemporaryDirectory directory;
};

} // namespace test
