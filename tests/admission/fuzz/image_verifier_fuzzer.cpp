// libFuzzer target: every input is an image file on the emulated volume.
// The check must give the status that the layout rules predict (or, past
// them, STATUS_INVALID_SIGNATURE or success), read nothing outside its view (the
// sanitizers watch that) and give back everything it took.
#include "korvane_image_check.h"
#include "nt/machine.h"
#include "nt/status_name.h"
#include "tests/admission/image_layout_model.h"
#include "tests/support/host_files.h"
#include "tests/support/temporary_directory.h"

#include <cstdio>
#include <cstdlib>

namespace {

struct Setting {
    Setting()
    {
        if (!NT_SUCCESS(machine.MountVolume(u'C', directory.Path()))) {
            std::abort();
        }
        machine.GetVerifier().Checkpoint();
    }

    test::TemporaryDirectory directory;
    // Never destroyed: the fuzzer ends with exit(), when the platform's own
    // statics may be gone already.
    nt::Machine& machine = *new nt::Machine;
    ImageVerifier verifier;
};

[[noreturn]] void Fail(const std::string& message)
{
    std::fprintf(stderr, "image_verifier_fuzzer: %s\n", message.c_str());
    std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static Setting setting;
    const std::vector<uint8_t> file(data, data + size);
    test::WriteHostFile(setting.directory / "input.exe", test::Bytes(file.begin(), file.end()));
    NTSTATUS status = STATUS_UNSUCCESSFUL;
    setting.machine.RunAsSystem([&] {
        UNICODE_STRING path;
        RtlInitUnicodeString(&path, u"\\??\\C:\\input.exe");
        status = setting.verifier.VerifyImageFile(&path);
    });
    const NTSTATUS layout = test::ExpectedLayoutStatus(file);
    const bool expected = layout == STATUS_SUCCESS ? status == STATUS_SUCCESS || status == STATUS_INVALID_SIGNATURE
                                                   : status == layout;
    if (!expected) {
        Fail("got " + nt::DescribeStatus(status) + " where the layout gives " + nt::DescribeStatus(layout));
    }
    setting.machine.CheckQuiescent();
    for (const std::string& violation : setting.machine.GetVerifier().Violations()) {
        Fail("verifier: " + violation);
    }
    return 0;
}
