// A process's handles as NT gives them out: every open handle names its own
// object however many are open, a closed one is refused even once its entry
// serves another handle, and handles are looked up, opened and closed from
// many threads at once.
#include "nt/machine.h"
#include "tests/support/status_assertions.h"

#include <gmock/gmock.h>

#include <set>
#include <thread>
#include <vector>

namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

class HandleTableTest : public ::testing::Test {
protected:
    void TearDown() override { EXPECT_THAT(machine.GetVerifier().Violations(), IsEmpty()); }

    static HANDLE OpenDirectory()
    {
        OBJECT_ATTRIBUTES attributes;
        InitializeObjectAttributes(&attributes, nullptr, OBJ_KERNEL_HANDLE, nullptr, nullptr);
        HANDLE handle = nullptr;
        EXPECT_STATUS(ZwCreateDirectoryObject(&handle, DIRECTORY_ALL_ACCESS, &attributes), STATUS_SUCCESS);
        return handle;
    }
    static NTSTATUS Reference(HANDLE handle, PVOID* object)
    {
        return ObReferenceObjectByHandle(handle, 0, nullptr, KernelMode, object, nullptr);
    }

    nt::Machine machine;
};

// More handles than the table keeps in one block of entries.
TEST_F(HandleTableTest, EveryOpenHandleNamesItsOwnObjectAndAClosedOneIsRefused)
{
    constexpr int Handles = 700;
    machine.RunAsSystem([&] {
        std::vector<HANDLE> handles;
        std::set<PVOID> objects;
        for (int i = 0; i < Handles; ++i) {
            handles.push_back(OpenDirectory());
        }
        for (HANDLE handle : handles) {
            PVOID object = nullptr;
            ASSERT_STATUS(Reference(handle, &object), STATUS_SUCCESS);
            objects.insert(object);
            ObDereferenceObject(object);
        }
        EXPECT_EQ(objects.size(), size_t(Handles));
        for (HANDLE handle : handles) {
            EXPECT_STATUS(ZwClose(handle), STATUS_SUCCESS);
            PVOID object = nullptr;
            EXPECT_STATUS(Reference(handle, &object), STATUS_INVALID_HANDLE);
        }
    });
}

// A driver that closes a handle twice, or uses it after closing it, must be
// caught even when another open has taken the closed handle's entry since.
TEST_F(HandleTableTest, AClosedHandleStaysRefusedOnceItsEntryServesAnotherHandle)
{
    machine.RunAsSystem([&] {
        HANDLE first = OpenDirectory();
        ASSERT_STATUS(ZwClose(first), STATUS_SUCCESS);
        HANDLE second = OpenDirectory();
        PVOID secondObject = nullptr;
        ASSERT_STATUS(Reference(second, &secondObject), STATUS_SUCCESS);
        ObDereferenceObject(secondObject);

        PVOID object = nullptr;
        EXPECT_STATUS(Reference(first, &object), STATUS_INVALID_HANDLE);
        EXPECT_EQ(object, nullptr);
        EXPECT_STATUS(ZwClose(first), STATUS_INVALID_HANDLE);
        EXPECT_THAT(machine.GetVerifier().Violations(), ElementsAre("ZwClose on a handle that is not open"));
        machine.GetVerifier().ClearViolations();

        // The second handle was left alone by both.
        ASSERT_STATUS(Reference(second, &object), STATUS_SUCCESS);
        EXPECT_EQ(object, secondObject);
        ObDereferenceObject(object);
        EXPECT_STATUS(ZwClose(second), STATUS_SUCCESS);
    });
}

TEST_F(HandleTableTest, LookupsWhileOtherThreadsOpenAndCloseHandlesFindTheirObject)
{
    constexpr int Threads = 4;
    constexpr int Rounds = 2000;
    HANDLE kept = nullptr;
    PVOID keptObject = nullptr;
    machine.RunAsSystem([&] {
        kept = OpenDirectory();
        ASSERT_STATUS(Reference(kept, &keptObject), STATUS_SUCCESS);
        ObDereferenceObject(keptObject);
    });
    std::vector<std::thread> threads;
    std::vector<int> mismatches(Threads, 0);
    for (int t = 0; t < Threads; ++t) {
        threads.emplace_back([&, t] {
            machine.RunAsSystem([&] {
                for (int round = 0; round < Rounds; ++round) {
                    HANDLE own = OpenDirectory();
                    PVOID object = nullptr;
                    if (!NT_SUCCESS(Reference(kept, &object)) || object != keptObject) {
                        ++mismatches[t];
                    }
                    if (object != nullptr) {
                        ObDereferenceObject(object);
                    }
                    ZwClose(own);
                }
            });
        });
    }
    for (std::thread& thread : threads) {
        thread.join();
    }
    EXPECT_THAT(mismatches, ::testing::Each(0));
    machine.RunAsSystem([&] { EXPECT_STATUS(ZwClose(kept), STATUS_SUCCESS); });
}

} // namespace
