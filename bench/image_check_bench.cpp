// Time of the driver's image check (open, section, view, SHA-256 of the
// covered ranges, RSA-4096 verification) beside the crypto library's
// SHA-256 alone over the same file's bytes in memory. Run by
// bench/image-check-vs-openssl, which makes the signed images:
//   image_check_bench --images DIR [benchmark options]   (every *.efi in DIR)
#include <benchmark/benchmark.h>

#include <mbedtls/sha256.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <vector>

#include "driver/library_hooks/sha256_process.h"
#include "driver/processor/vector_state.h"
#include "korvane_image_check.h"
#include "nt/machine.h"
#include "nt/status_name.h"

namespace {

namespace fs = std::filesystem;

void VerifyImage(benchmark::State& state, const fs::path& image)
{
    nt::Machine machine;
    if (!NT_SUCCESS(machine.MountVolume(u'C', image.parent_path()))) {
        state.SkipWithError("the image folder could not be mounted");
        return;
    }
    ImageVerifier verifier;
    const std::u16string path = u"\\??\\C:\\" + image.filename().u16string();
    for (auto _ : state) {
        NTSTATUS status = STATUS_UNSUCCESSFUL;
        machine.RunAsSystem([&] {
            UNICODE_STRING name;
            // The name refers to the characters of path without copying them, so path has to live
            // as long as the loop.
            RtlInitUnicodeString(&name, path.c_str());
            status = verifier.VerifyImageFile(&name);
        });
        // Any status other than STATUS_SUCCESS ends the run, so a refused image never yields a
        // time.
        if (status != STATUS_SUCCESS) {
            state.SkipWithError(("the check gave " + nt::DescribeStatus(status)).c_str());
            return;
        }
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(fs::file_size(image)));
}

void Sha256Alone(benchmark::State& state, const fs::path& image)
{
    std::ifstream in(image, std::ios::binary);
    const std::vector<unsigned char> bytes(std::istreambuf_iterator<char>(in), {});
    unsigned char digest[32];
    SavedVectorState vectorState;
    vectorState.Save(Sha256VectorState());
    for (auto _ : state) {
        // The final 0 selects SHA-256 rather than SHA-224.
        mbedtls_sha256_ret(bytes.data(), bytes.size(), digest, 0);
        benchmark::DoNotOptimize(digest);
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(bytes.size()));
}

} // namespace

int main(int argc, char** argv)
{
    fs::path images;
    std::vector<char*> rest = {argv[0]};
    for (int i = 1; i < argc; ++i) {
        // The option and its value are kept out of rest, which goes to the benchmark library. A
        // trailing --images without a value leaves images empty and ends in the usage message.
        if (std::strcmp(argv[i], "--images") == 0 && i + 1 < argc) {
            images = argv[++i];
        } else {
            rest.push_back(argv[i]);
        }
    }
    if (images.empty() || !fs::is_directory(images)) {
        std::cerr << "usage: image_check_bench --images DIR [benchmark options]\n";
        return 2;
    }
    std::vector<fs::path> files;
    for (const auto& entry : fs::directory_iterator(images)) {
        if (entry.path().extension() == ".efi") {
            files.push_back(fs::absolute(entry.path()));
        }
    }
    // Directory order is unspecified; sorting by size makes the report run from the smallest image
    // to the largest.
    std::sort(files.begin(), files.end(),
              [](const fs::path& a, const fs::path& b) { return fs::file_size(a) < fs::file_size(b); });
    for (const fs::path& file : files) {
        const std::string name = file.stem().string();
        benchmark::RegisterBenchmark(("VerifyImageFile/" + name).c_str(), VerifyImage, file)
            ->Unit(benchmark::kMillisecond)
            ->UseRealTime();
        benchmark::RegisterBenchmark(("Sha256Alone/" + name).c_str(), Sha256Alone, file)
            ->Unit(benchmark::kMillisecond)
            ->UseRealTime();
    }
    int count = static_cast<int>(rest.size());
    benchmark::Initialize(&count, rest.data());
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
