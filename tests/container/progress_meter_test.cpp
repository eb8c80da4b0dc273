// The progress meter on a clock the test moves: what a terminal shows and
// what a log gets, and that short jobs show nothing.
#include "client/container/progress_meter.h"

#include <gtest/gtest.h>

#include <sstream>
#include <vector>

namespace {

constexpr uint64_t MiB = 1 << 20;

// Copies 100 MiB a MiB at a time, each MiB taking `perMiB` on the clock.
std::string Copy(bool terminal, std::chrono::milliseconds perMiB, uint64_t total = 100 * MiB)
{
    ProgressMeter::Clock::time_point now{};
    std::ostringstream out;
    ProgressMeter meter(out, "copying", total, terminal, [&] { return now; });
    for (uint64_t done = MiB; done <= total; done += MiB) {
        now += perMiB;
        meter.Update(done);
    }
    meter.Finish();
    return out.str();
}

std::vector<std::string> Split(const std::string& text, char separator)
{
    std::vector<std::string> parts;
    std::istringstream in(text);
    for (std::string part; std::getline(in, part, separator);) {
        parts.push_back(part);
    }
    return parts;
}

TEST(ProgressMeter, ALogGetsOneLinePerTenthWithTheRateAndTimeLeft)
{
    const std::vector<std::string> lines = Split(Copy(false, std::chrono::milliseconds(100)), '\n');
    ASSERT_EQ(lines.size(), 10u);
    for (size_t i = 0; i < 9; ++i) {
        const std::string percent = std::to_string((i + 1) * 10);
        EXPECT_EQ(lines[i], "copying: " + percent + " MiB of 100 MiB (" + percent + "%), 10 MiB/s, " +
                                std::to_string(9 - i) + " s left");
    }
    EXPECT_EQ(lines[9], "copying: 100 MiB of 100 MiB (100%), 10 MiB/s, 10 s");
}

TEST(ProgressMeter, ATerminalLineIsRedrawnInPlaceAFewTimesASecond)
{
    // 100 ms a MiB: a redraw every other MiB, 50 in all, and the last line.
    const std::string shown = Copy(true, std::chrono::milliseconds(100));
    ASSERT_EQ(shown.back(), '\n');
    const std::vector<std::string> frames = Split(shown.substr(1, shown.size() - 2), '\r');
    ASSERT_EQ(frames.size(), 51u);
    EXPECT_EQ(frames[24], "copying: 50 MiB of 100 MiB (50%), 10 MiB/s, 5 s left");
    EXPECT_EQ(frames[0].substr(0, 34), "copying: 2 MiB of 100 MiB (2%), 10");
    EXPECT_NE(frames[0].find("10 MiB/s, 10 s left"), std::string::npos) << frames[0];
    EXPECT_EQ(frames.back().rfind("copying: 100 MiB of 100 MiB (100%), 10 MiB/s, 10 s", 0), 0u) << frames.back();

    // Slow copies give minutes left; a shorter line blanks the longer one.
    const std::vector<std::string> slow = Split(Copy(true, std::chrono::seconds(2)), '\r');
    EXPECT_EQ(slow[1], "copying: 1 MiB of 100 MiB (1%), 512 KiB/s, 3:18 left");
    EXPECT_EQ(slow[95], "copying: 95 MiB of 100 MiB (95%), 512 KiB/s, 10 s left");
    EXPECT_EQ(slow[96], "copying: 96 MiB of 100 MiB (96%), 512 KiB/s, 8 s left ");
}

TEST(ProgressMeter, ShortJobsShowNothing)
{
    EXPECT_EQ(Copy(true, std::chrono::milliseconds(100), 16 * MiB), "");
    EXPECT_EQ(Copy(false, std::chrono::milliseconds(100), 16 * MiB), "");
}

} // namespace
