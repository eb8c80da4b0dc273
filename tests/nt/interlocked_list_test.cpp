// The interlocked list as the NT kernel gives it: removal from an empty list
// answers null and leaves the list as it was (a second kernel answered the
// head there, which a queue worker then takes for an entry), and insertion
// answers the entry that was at that end before.
#include "nt/machine.h"

#include <gmock/gmock.h>

namespace {

TEST(InterlockedList, RemovalFromAnEmptyListAnswersNull)
{
    nt::Machine machine;
    machine.RunAsSystem([] {
        LIST_ENTRY head;
        KSPIN_LOCK lock;
        InitializeListHead(&head);
        KeInitializeSpinLock(&lock);
        EXPECT_EQ(ExInterlockedRemoveHeadList(&head, &lock), nullptr);
        EXPECT_TRUE(IsListEmpty(&head));
        EXPECT_EQ(head.Flink, &head);
        EXPECT_EQ(head.Blink, &head);

        LIST_ENTRY first;
        LIST_ENTRY second;
        EXPECT_EQ(ExInterlockedInsertTailList(&head, &first, &lock), nullptr);
        EXPECT_EQ(ExInterlockedInsertTailList(&head, &second, &lock), &first);
        EXPECT_EQ(ExInterlockedRemoveHeadList(&head, &lock), &first);
        EXPECT_EQ(ExInterlockedRemoveHeadList(&head, &lock), &second);
        EXPECT_EQ(ExInterlockedRemoveHeadList(&head, &lock), nullptr);
        EXPECT_TRUE(IsListEmpty(&head));
    });
    EXPECT_THAT(machine.GetVerifier().Violations(), ::testing::IsEmpty());
}

} // namespace
