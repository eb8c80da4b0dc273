// The driver's own reading of device security strings, which builds the
// descriptor on a system without a routine that reads them.
#include "driver/core/device_sddl.h"
#include "driver/core/device_security.h"
#include "tests/support/status_assertions.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// Wraps UTF-16 text in a counted string, runs the driver's parser over it and checks the status,
// the number of entries and their rights and trustees. Parse serves the cases written as literals,
// while null pointers, odd lengths and the driver's own string go to ParseDeviceSddl directly. The
// counted string borrows the caller's characters, so it is valid only during the call.
NTSTATUS Parse(const std::u16string& text, DeviceSddl& parsed)
{
    // Both lengths count bytes, not characters: the three characters of D:P give 6.
    UNICODE_STRING string{static_cast<USHORT>(text.size() * sizeof(WCHAR)),
                          static_cast<USHORT>(text.size() * sizeof(WCHAR)), const_cast<PWCH>(text.data())};
    return ParseDeviceSddl(&string, parsed);
}

TEST(DeviceSddl, TheDevicesOwnStringGivesAllToItsFourTrustees)
{
    UNICODE_STRING text = DeviceSecurityDescriptor();
    DeviceSddl parsed{};
    ASSERT_STATUS(ParseDeviceSddl(&text, parsed), STATUS_SUCCESS);
    ASSERT_EQ(parsed.EntryCount, 4u);
    const SddlTrustee trustees[] = {SddlTrustee::LocalSystem, SddlTrustee::Administrators, SddlTrustee::Users,
                                    SddlTrustee::Everyone};
    for (ULONG i = 0; i < 4; ++i) {
        EXPECT_EQ(parsed.Entries[i].Rights, ACCESS_MASK(GENERIC_ALL)) << i;
        EXPECT_EQ(parsed.Entries[i].Trustee, trustees[i]) << i;
    }
}

TEST(DeviceSddl, RightsCombineAndAnEmptyListIsNoEntry)
{
    DeviceSddl parsed{};
    ASSERT_STATUS(Parse(u"D:P(A;;GRGWGX;;;WD)(A;;GR;;;BU)", parsed), STATUS_SUCCESS);
    ASSERT_EQ(parsed.EntryCount, 2u);
    EXPECT_EQ(parsed.Entries[0].Rights, ACCESS_MASK(GENERIC_READ | GENERIC_WRITE | GENERIC_EXECUTE));
    EXPECT_EQ(parsed.Entries[0].Trustee, SddlTrustee::Everyone);
    EXPECT_EQ(parsed.Entries[1].Rights, ACCESS_MASK(GENERIC_READ));
    // The result still holds two entries from the parse above, so a count of 0 shows that each
    // parse starts afresh.
    ASSERT_STATUS(Parse(u"D:P", parsed), STATUS_SUCCESS);
    EXPECT_EQ(parsed.EntryCount, 0u);
}

TEST(DeviceSddl, AnythingOutsideTheFormIsRefused)
{
    const char16_t* refused[] = {
        u"",
        u"D:",
        u"D:(A;;GA;;;SY)",
        u"O:BAD:P(A;;GA;;;SY)",
        u"D:P(D;;GA;;;SY)",
        u"D:P(A;;GA;;;XX)",
        u"D:P(A;;FA;;;SY)",
        u"D:P(A;;;;;SY)",
        u"D:P(A;;GA;;SY)",
        u"D:P(A;;GA;;;SY",
        u"D:P(A;;GA;;;SY)x",
        u"D:P(A;;G",
        u"D:P(A;;GA;;;SY)(A;;GA;;;SY)(A;;GA;;;SY)(A;;GA;;;SY)(A;;GA;;;SY)(A;;GA;;;SY)(A;;GA;;;SY)(A;;GA;;;SY)"
        u"(A;;GA;;;SY)",
    };
    for (const char16_t* text : refused) {
        DeviceSddl parsed{};
        EXPECT_STATUS(Parse(text, parsed), STATUS_INVALID_PARAMETER)
            << std::string(text, text + std::u16string(text).size());
        // No entry may remain even when the fault comes after a good one, as with the trailing x.
        EXPECT_EQ(parsed.EntryCount, 0u);
    }
    DeviceSddl parsed{};
    // Three bytes are one and a half characters, which no UTF-16 text can have.
    UNICODE_STRING odd{3, 3, const_cast<PWCH>(u"D:P")};
    EXPECT_STATUS(ParseDeviceSddl(&odd, parsed), STATUS_INVALID_PARAMETER);
    UNICODE_STRING absent{0, 0, nullptr};
    EXPECT_STATUS(ParseDeviceSddl(&absent, parsed), STATUS_INVALID_PARAMETER);
    EXPECT_STATUS(ParseDeviceSddl(nullptr, parsed), STATUS_INVALID_PARAMETER);
}

} // namespace
