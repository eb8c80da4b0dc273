// Exported object types as NT's kernel has them: the name a driver reads is a
// pointer to the kernel's variable, which holds the type, so `*PsProcessType`
// names the type of process objects. A type read one level too shallow or
// too deep is no type: it gets a mismatch and the verifier names the fault,
// as a second kernel refused such a driver's every client.
#include "nt/machine.h"
#include "nt/token.h"
#include "tests/support/status_assertions.h"

#include <gmock/gmock.h>

namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;

class ObjectTypesTest : public ::testing::Test {
protected:
    NTSTATUS OpenProcess(POBJECT_TYPE type)
    {
        auto process = machine.CreateProcess(u"\\Device\\HarddiskVolume1\\client.exe", nt::Token::StandardUser());
        NTSTATUS status = STATUS_UNSUCCESSFUL;
        machine.RunAsSystem([&] {
            HANDLE handle = nullptr;
            status = ObOpenObjectByPointer(process->Object(), OBJ_KERNEL_HANDLE, nullptr, PROCESS_ALL_ACCESS, type,
                                           KernelMode, &handle);
            if (NT_SUCCESS(status)) {
                ZwClose(handle);
            }
        });
        return status;
    }

    nt::Machine machine;
};

TEST_F(ObjectTypesTest, TheExportedVariableHoldsTheTypeOfItsObjects)
{
    EXPECT_STATUS(OpenProcess(*PsProcessType), STATUS_SUCCESS);
    EXPECT_STATUS(OpenProcess(*PsThreadType), STATUS_OBJECT_TYPE_MISMATCH);
    EXPECT_STATUS(OpenProcess(nullptr), STATUS_SUCCESS);
    EXPECT_THAT(machine.GetVerifier().Violations(), IsEmpty());
}

TEST_F(ObjectTypesTest, ATypeReadTooShallowOrTooDeepIsRefusedAndNamed)
{
    const auto tooShallow = reinterpret_cast<POBJECT_TYPE>(PsProcessType);
    const auto tooDeep = *reinterpret_cast<POBJECT_TYPE*>(*PsProcessType);
    EXPECT_STATUS(OpenProcess(tooShallow), STATUS_OBJECT_TYPE_MISMATCH);
    EXPECT_STATUS(OpenProcess(tooDeep), STATUS_OBJECT_TYPE_MISMATCH);
    EXPECT_THAT(machine.GetVerifier().Violations(),
                ElementsAre(HasSubstr("none of the kernel's types"), HasSubstr("none of the kernel's types")));
}

} // namespace
