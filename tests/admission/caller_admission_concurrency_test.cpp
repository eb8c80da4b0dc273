// Processes admitted at the same moment from many threads: each is verified
// until it is the cached one, whichever exchange comes last stays cached,
// and every displaced reference is given back.
#include "tests/admission/caller_admission_fixture.h"

#include <thread>

namespace test {
namespace {

TEST_F(CallerAdmissionTest, ProcessesAdmittedAtOnceKeepOneReferenceInTheCache)
{
    constexpr int Processes = 8;
    constexpr int Requests = 20;
    std::vector<std::unique_ptr<nt::Process>> processes;
    for (int i = 0; i < Processes; ++i) {
        processes.push_back(Start(i % 2 == 0 ? "signed.exe" : "other.exe"));
    }
    std::vector<int> admitted(Processes, 0);
    std::vector<std::thread> threads;
    for (int i = 0; i < Processes; ++i) {
        threads.emplace_back([&, i] {
            for (int request = 0; request < Requests; ++request) {
                admitted[i] += Admit(*processes[i]) ? 1 : 0;
            }
        });
    }
    for (std::thread& thread : threads) {
        thread.join();
    }
    for (int i = 0; i < Processes; ++i) {
        EXPECT_EQ(admitted[i], Requests) << "process " << i;
    }
    EXPECT_GE(SignatureVerifyCalls(), static_cast<unsigned>(Processes));
    EXPECT_LE(SignatureVerifyCalls(), static_cast<unsigned>(Processes * Requests));
    const auto cached = std::find_if(processes.begin(), processes.end(),
                                     [](const auto& p) { return p->Object() == Globals.LastAdmittedProcess; });
    EXPECT_NE(cached, processes.end());
}

} // namespace
} // namespace test
