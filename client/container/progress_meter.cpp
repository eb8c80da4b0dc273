#include "client/container/progress_meter.h"

#include "client/container/size_text.h"

#include <ostream>

#include <unistd.h>

ProgressMeter::ProgressMeter(std::ostream& out, std::string label, uint64_t total, bool terminal)
    : out_(out), label_(std::move(label)), total_(total), terminal_(terminal), shown_(total >= Threshold)
{
}

ProgressMeter::~ProgressMeter() = default;

void ProgressMeter::Update(uint64_t done)
{
    if (!shown_ || finished_ || total_ == 0) {
        return;
    }
    const int percent = static_cast<int>(done * 100 / total_);
    const int step = terminal_ ? percent : percent / 10 * 10;
    if (step == lastStep_) {
        return;
    }
    lastStep_ = step;
    out_ << (terminal_ ? "\r" : "") << label_ << ": " << step << "% of " << DescribeSize(total_)
         << (terminal_ ? "" : "\n") << std::flush;
}

void ProgressMeter::Finish()
{
    if (!shown_ || finished_) {
        return;
    }
    finished_ = true;
    if (lastStep_ != 100) {
        out_ << (terminal_ ? "\r" : "") << label_ << ": 100% of " << DescribeSize(total_) << (terminal_ ? "" : "\n");
    }
    if (terminal_) {
        out_ << "\n";
    }
    out_ << std::flush;
}

bool ErrorIsTerminal()
{
    return ::isatty(STDERR_FILENO) == 1;
}
