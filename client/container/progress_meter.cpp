/*
 * Reports how far a long job has come. The caller gives Update the running total of bytes, not the
 * increase, and calls Finish at the end for the closing line; both print through Show, which
 * measures rate and time from the object's construction. A total below Threshold silences the
 * meter, which also keeps the divisions by total_ from meeting zero.
 */
#include "client/container/progress_meter.h"

#include "client/container/size_text.h"

#include <cstdio>
#include <ostream>

#include <unistd.h>

namespace {

// How often a terminal line is redrawn at most.
constexpr auto RedrawInterval = std::chrono::milliseconds(200);

// "42 s", "4:07", "1:05:03".
std::string DescribeDuration(uint64_t seconds)
{
    char text[32];
    if (seconds < 60) {
        std::snprintf(text, sizeof text, "%llu s", static_cast<unsigned long long>(seconds));
    } else if (seconds < 3600) {
        std::snprintf(text, sizeof text, "%llu:%02llu", static_cast<unsigned long long>(seconds / 60),
                      static_cast<unsigned long long>(seconds % 60));
    } else {
        // 3903 seconds give 1, 65 % 60 = 5 and 3, so "1:05:03".
        std::snprintf(text, sizeof text, "%llu:%02llu:%02llu", static_cast<unsigned long long>(seconds / 3600),
                      static_cast<unsigned long long>(seconds / 60 % 60),
                      static_cast<unsigned long long>(seconds % 60));
    }
    return text;
}

} // namespace

// started_ calls now_, so now_ has to stay declared before it in the class.
ProgressMeter::ProgressMeter(std::ostream& out, std::string label, uint64_t total, bool terminal,
                             std::function<Clock::time_point()> now)
    : out_(out), label_(std::move(label)), total_(total), terminal_(terminal), shown_(total >= Threshold),
      now_(std::move(now)), started_(now_()), drawn_(started_)
{
}

void ProgressMeter::Show(uint64_t done, bool last)
{
    const double seconds = std::chrono::duration<double>(now_() - started_).count();
    const double rate = seconds > 0 ? static_cast<double>(done) / seconds : 0;
    std::string line = label_ + ": " + DescribeSize(done) + " of " + DescribeSize(total_) + " (" +
                       std::to_string(done * 100 / total_) + "%)";
    // The rate is zero until some bytes and some time have passed, and the time left cannot be
    // divided out then. 64 of 256 MiB after 2 s make 32 MiB/s, which leaves 6 s. done must not
    // exceed total_.
    if (rate > 0) {
        line += ", " + DescribeSize(static_cast<uint64_t>(rate)) + "/s";
        if (!last) {
            line += ", " + DescribeDuration(static_cast<uint64_t>(static_cast<double>(total_ - done) / rate + 0.5)) +
                    " left";
        }
    }
    if (last && seconds > 0) {
        line += ", " + DescribeDuration(static_cast<uint64_t>(seconds + 0.5));
    }
    if (!terminal_) {
        out_ << line << "\n" << std::flush;
        return;
    }
    // A shorter line blanks what is left of the longer one before it.
    const size_t length = line.size();
    if (length < drawnLength_) {
        line += std::string(drawnLength_ - length, ' ');
    }
    // The length without blanks is kept, since the blanks have already cleared the rest of the
    // line.
    drawnLength_ = length;
    out_ << "\r" << line << (last ? "\n" : "") << std::flush;
}

void ProgressMeter::Update(uint64_t done)
{
    if (!shown_ || finished_) {
        return;
    }
    if (terminal_) {
        const Clock::time_point now = now_();
        if (now - drawn_ >= RedrawInterval) {
            drawn_ = now;
            Show(done, false);
        }
        return;
    }
    // With a total of 100 MiB, 12 MiB gives tenth 1 and prints; 16 MiB gives 1 again and prints
    // nothing. Tenth 10 is left to Finish.
    const int tenth = static_cast<int>(done * 10 / total_);
    if (tenth > lastTenth_ && tenth < 10) {
        lastTenth_ = tenth;
        Show(done, false);
    }
}

void ProgressMeter::Finish()
{
    if (!shown_ || finished_) {
        return;
    }
    finished_ = true;
    Show(total_, true);
}

bool ErrorIsTerminal()
{
    return ::isatty(STDERR_FILENO) == 1;
}
