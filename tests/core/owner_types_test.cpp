// The owner types and helpers the driver's objects hold their resources in.
#include "driver/core/counted_string.h"
#include "driver/core/format_counted_string.h"
#include "driver/core/kernel_handle.h"
#include "driver/core/object_reference.h"
#include "driver/core/pool_tag.h"

#include "nt/machine.h"
#include "tests/support/status_assertions.h"

#include <gmock/gmock.h>

#include <thread>

namespace {

using ::testing::IsEmpty;

// Exercises the driver's string, handle and object reference owners on a simulated machine, inside
// Run so that the kernel calls have a system context. The string tests follow capacity and block
// reuse at their exact limits, the formatting tests cover truncation and inconsistent input, and
// the last test moves the machine's clock by hand to time a wait. After each test the teardown
// looks for anything still held, so blocks that a plain function returns must be freed in the
// test.
class OwnerTypesTest : public ::testing::Test {
protected:
    void TearDown() override
    {
        machine.CheckQuiescent();
        EXPECT_THAT(machine.GetVerifier().Violations(), IsEmpty());
    }
    void Run(const std::function<void()>& work) { machine.RunAsSystem(work); }

    nt::Machine machine{nt::MachineOptions{true}};
};

// The result points into the argument, so the text must be a named string that outlives it. Two
// bytes per character: 150 characters give a length of 300.
UNICODE_STRING Text(const std::u16string& text)
{
    UNICODE_STRING string;
    string.Buffer = const_cast<PWCH>(text.data());
    string.Length = static_cast<USHORT>(text.size() * 2);
    string.MaximumLength = string.Length;
    return string;
}

TEST_F(OwnerTypesTest, AllocatedStringIsZeroedWithItsBufferBehindTheHeader)
{
    Run([] {
        PUNICODE_STRING string = AllocateCountedString(520);
        ASSERT_NE(string, nullptr);
        EXPECT_EQ(string->Length, 0);
        EXPECT_EQ(string->MaximumLength, 520);
        // Header and characters share one block, so the single free below releases both.
        EXPECT_EQ(reinterpret_cast<PUCHAR>(string->Buffer), reinterpret_cast<PUCHAR>(string) + sizeof(UNICODE_STRING));
        // 520 bytes are 260 characters. Index 260 lies past MaximumLength and must be zero too, so
        // a full string still has a terminator.
        for (int i = 0; i < 261; ++i) {
            EXPECT_EQ(string->Buffer[i], 0);
        }
        ExFreePoolWithTag(string, DriverPoolTag);
        EXPECT_EQ(AllocateCountedString(0), nullptr);
        EXPECT_EQ(AllocateCountedString(0xFFFF), nullptr);
    });
}

TEST_F(OwnerTypesTest, DuplicateKeepsAtLeast120Bytes)
{
    Run([] {
        std::u16string shortText(5, u'a');
        std::u16string longText(150, u'b');
        UNICODE_STRING shortString = Text(shortText);
        UNICODE_STRING longString = Text(longText);
        PUNICODE_STRING copy = DuplicateCountedString(&shortString);
        ASSERT_NE(copy, nullptr);
        EXPECT_EQ(copy->MaximumLength, 120);
        EXPECT_EQ(copy->Length, 10);
        EXPECT_EQ(std::u16string(copy->Buffer, 5), shortText);
        // The pointer is used again for the next copy, so this block has to be freed first.
        ExFreePoolWithTag(copy, DriverPoolTag);
        copy = DuplicateCountedString(&longString);
        ASSERT_NE(copy, nullptr);
        EXPECT_EQ(copy->MaximumLength, 300);
        EXPECT_EQ(std::u16string(copy->Buffer, 150), longText);
        ExFreePoolWithTag(copy, DriverPoolTag);
        UNICODE_STRING empty{};
        // Empty text gives null just as a null pointer does, so a caller must test the result
        // before using it.
        EXPECT_EQ(DuplicateCountedString(&empty), nullptr);
        EXPECT_EQ(DuplicateCountedString(nullptr), nullptr);
    });
}

TEST_F(OwnerTypesTest, ReserveKeepsOnlyABiggerBlock)
{
    Run([] {
        CountedString string;
        string.ReserveCountedString(256);
        PUNICODE_STRING first = string.Get();
        ASSERT_NE(first, nullptr);
        // The block of 256 is greater than 100 and stays, which the unchanged pointer proves.
        string.ReserveCountedString(100);
        EXPECT_EQ(string.Get(), first);
        // Equal capacity is not "greater": a new block is taken.
        string.ReserveCountedString(256);
        ASSERT_NE(string.Get(), nullptr);
        // The pool may hand out the old address again, so the size is checked here and not the
        // pointer.
        EXPECT_EQ(string.Get()->MaximumLength, 256);
        CountedString none;
        none.ReserveCountedString(0);
        EXPECT_EQ(none.Get(), nullptr);
    });
}

TEST_F(OwnerTypesTest, AssignReusesTheBlockWhileTheTextFits)
{
    Run([] {
        std::u16string a(10, u'a');
        std::u16string b(59, u'b');
        std::u16string c(60, u'c');
        UNICODE_STRING sa = Text(a);
        UNICODE_STRING sb = Text(b);
        UNICODE_STRING sc = Text(c);
        CountedString string;
        string.AssignCountedString(&sa);
        ASSERT_TRUE(string.HasText());
        PUNICODE_STRING block = string.Get();
        string.AssignCountedString(&sb); // 118 bytes < 120: copied in place
        EXPECT_EQ(string.Get(), block);
        EXPECT_EQ(std::u16string(string.Get()->Buffer, 59), b);
        // The 59 characters fill 118 bytes and the terminator takes the last two of the 120. That
        // is why a text of exactly 120 bytes needs a new block.
        EXPECT_EQ(string.Get()->Buffer[59], 0);
        string.AssignCountedString(&sc); // 120 bytes: a new block
        EXPECT_EQ(string.Get()->Length, 120);
        EXPECT_EQ(std::u16string(string.Get()->Buffer, 60), c);
        // Source and target are the same string here, so the old block may not be given up before
        // its text has been read.
        string.AssignCountedString(string.Get());
        EXPECT_EQ(string.Get()->Length, 120);
        string.AssignCountedString(nullptr);
        EXPECT_FALSE(string.HasText());
        // Assigning null drops the text but keeps the block for the next assignment.
        EXPECT_NE(string.Get(), nullptr);
    });
}

TEST_F(OwnerTypesTest, PoolExhaustionLeavesNoText)
{
    Run([&] {
        std::u16string a(10, u'a');
        UNICODE_STRING sa = Text(a);
        CountedString string;
        machine.GetVerifier().FailAllocation(1);
        string.AssignCountedString(&sa);
        // The failed allocation raises no error, so HasText is how a caller learns of it.
        EXPECT_FALSE(string.HasText());
        EXPECT_EQ(string.Get(), nullptr);
    });
}

TEST_F(OwnerTypesTest, FormatCutsAtTheMaximumLength)
{
    Run([] {
        WCHAR buffer[10];
        UNICODE_STRING string{0, 20, buffer};
        // The full text, Disk12345-abcd, has 14 characters and the buffer holds 10. The first ten
        // are kept, and Length ends at 20 bytes.
        EXPECT_STATUS(FormatCountedString(&string, u"Disk%d-%s", 12345, u"abcd"), STATUS_BUFFER_OVERFLOW);
        EXPECT_EQ(string.Length, 20);
        string.Length = 0;
        EXPECT_STATUS(FormatCountedString(&string, u"Disk%d", 7), STATUS_SUCCESS);
        EXPECT_EQ(string.Length, 10);
        EXPECT_EQ(std::u16string(buffer, 5), u"Disk7");
        // Exactly as many characters as there is room for fits.
        EXPECT_STATUS(FormatCountedString(&string, u"0123456789"), STATUS_SUCCESS);
        // Length was 10 before this call. Appending 20 bytes would have overflowed, so the text
        // replaces the old one.
        EXPECT_EQ(string.Length, 20);
    });
}

TEST_F(OwnerTypesTest, FormatRefusesInconsistentStrings)
{
    Run([] {
        WCHAR buffer[10];
        struct Case {
            USHORT length;
            USHORT maximum;
            PWCH buffer;
        };
        // In order: an odd length, an odd maximum, a length above the maximum, the odd maximum
        // 0xFFFF, and a length or a maximum without a buffer.
        const Case cases[] = {{1, 20, buffer},     {0, 19, buffer}, {22, 20, buffer},
                              {0, 0xFFFF, buffer}, {2, 0, nullptr}, {0, 2, nullptr}};
        for (const Case& c : cases) {
            UNICODE_STRING string{c.length, c.maximum, c.buffer};
            EXPECT_STATUS(FormatCountedString(&string, u"x"), STATUS_INVALID_PARAMETER);
            // A refused string keeps its length, unlike one that is cut.
            EXPECT_EQ(string.Length, c.length);
        }
    });
}

struct Gate {
    KEVENT release;
};

// The thread uses the gate through a bare pointer, so the gate must outlive it.
VOID NTAPI WaitAtGate(PVOID context)
{
    KeWaitForSingleObject(&static_cast<Gate*>(context)->release, Executive, KernelMode, FALSE, nullptr);
    PsTerminateSystemThread(STATUS_SUCCESS);
}

TEST_F(OwnerTypesTest, WaitForHonoursItsTimeoutAndWaitsForEverOnMinusOne)
{
    Gate gate;
    ObjectReference thread;
    Run([&] {
        KeInitializeEvent(&gate.release, NotificationEvent, FALSE);
        KernelHandle handle;
        ASSERT_STATUS(
            PsCreateSystemThread(handle.Receive(), THREAD_ALL_ACCESS, nullptr, nullptr, nullptr, WaitAtGate, &gate),
            STATUS_SUCCESS);
        // The handle is local to this block; the reference taken from it keeps the thread object
        // for the waits below.
        ASSERT_STATUS(thread.ReferenceByHandle(handle.Get(), THREAD_ALL_ACCESS, KernelMode, nullptr), STATUS_SUCCESS);
    });
    // 500 ms: times out once half a second has passed, not before.
    NTSTATUS timed = STATUS_PENDING;
    // The wait blocks its caller, so it needs a thread of its own while this one moves the clock.
    std::thread waiter([&] { Run([&] { timed = thread.WaitFor(500, FALSE, Executive); }); });
    // The clock may move only once the waiter has begun, or its 500 ms would start from a later
    // time.
    machine.WaitForTimedWaiters(1);
    machine.AdvanceClock(std::chrono::milliseconds(499));
    // One timed waiter after 499 ms shows that the wait has not ended early.
    machine.WaitForTimedWaiters(1);
    machine.AdvanceClock(std::chrono::milliseconds(1));
    waiter.join();
    EXPECT_STATUS(timed, STATUS_TIMEOUT);
    // -1: no time-out; only the thread's end releases the wait.
    NTSTATUS untimed = STATUS_PENDING;
    std::thread forever([&] { Run([&] { untimed = thread.WaitFor(-1, FALSE, Executive); }); });
    machine.AdvanceClock(std::chrono::hours(1));
    Run([&] { KeSetEvent(&gate.release, IO_NO_INCREMENT, FALSE); });
    forever.join();
    EXPECT_STATUS(untimed, STATUS_SUCCESS);
    // The reference is given back inside Run, before the teardown looks for what is still held.
    Run([&] { thread.ReleaseReference(); });
    ObjectReference nothing;
    // With no object there is nothing to wait for, so even an endless wait returns at once.
    EXPECT_STATUS(nothing.WaitFor(-1, FALSE, Executive), STATUS_SUCCESS);
}

} // namespace
