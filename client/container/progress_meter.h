// Progress of a long copy on the error stream. On a terminal one line,
// rewritten in place a few times a second, says the bytes done, the rate and
// the time left; elsewhere (a log, a pipe) a line per tenth says the same
// without the rewriting. Short jobs show nothing.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <iosfwd>
#include <string>

class ProgressMeter {
public:
    using Clock = std::chrono::steady_clock;
    // Totals below this finish too fast to need a meter.
    static constexpr uint64_t Threshold = 32ull << 20;

    // `now` is the clock the rate is measured on.
    ProgressMeter(std::ostream& out, std::string label, uint64_t total, bool terminal,
                  std::function<Clock::time_point()> now = Clock::now);
    ProgressMeter(const ProgressMeter&) = delete;
    ProgressMeter& operator=(const ProgressMeter&) = delete;

    void Update(uint64_t done);
    void Finish();

private:
    void Show(uint64_t done, bool last);

    std::ostream& out_;
    std::string label_;
    uint64_t total_;
    bool terminal_;
    bool shown_;
    std::function<Clock::time_point()> now_;
    Clock::time_point started_;
    Clock::time_point drawn_;
    size_t drawnLength_ = 0;
    int lastTenth_ = 0;
    bool finished_ = false;
};

// Whether standard error is a terminal.
bool ErrorIsTerminal();
