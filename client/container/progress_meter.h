// Progress of a long copy on the error stream: one line rewritten in place
// on a terminal, a line per tenth otherwise. Short jobs show nothing.
#pragma once

#include <cstdint>
#include <iosfwd>
#include <string>

class ProgressMeter {
public:
    // Totals below this finish too fast to need a meter.
    static constexpr uint64_t Threshold = 32ull << 20;

    ProgressMeter(std::ostream& out, std::string label, uint64_t total, bool terminal);
    ~ProgressMeter();
    ProgressMeter(const ProgressMeter&) = delete;
    ProgressMeter& operator=(const ProgressMeter&) = delete;

    void Update(uint64_t done);
    void Finish();

private:
    std::ostream& out_;
    std::string label_;
    uint64_t total_;
    bool terminal_;
    bool shown_;
    int lastStep_ = 0;
    bool finished_ = false;
};

// Whether standard error is a terminal.
bool ErrorIsTerminal();
