// Throughput of the disk devices: sequential 1 MiB and random 4 KiB reads
// and writes through a slot (the request, its queue, the worker, the
// container file and the cipher) for each cipher, beside plain pread and
// pwrite of the same container and the bare cipher, ten disks driven at once
// beside one, and eight requesters sharing one disk. One emulated machine
// serves the whole run.
#include <benchmark/benchmark.h>

#include "client/library/device_handle.h"
#include "client/library/disk_client.h"
#include "korvane_cipher.h"
#include "korvane_interface.h"
#include "nt/machine.h"

#include <array>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <memory>
#include <mutex>
#include <random>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

constexpr ULONGLONG DiskSize = 32 << 20;
constexpr ULONGLONG DataOffset = 4096;
constexpr ULONG Disks = 10;
constexpr int64_t Sequential = 1 << 20;
constexpr int64_t Random = 4096;
constexpr int SharedRequesters = 8;

const UCHAR* KeyBytes()
{
    static std::array<UCHAR, 32> key = [] {
        std::array<UCHAR, 32> bytes{};
        for (size_t i = 0; i < bytes.size(); ++i) {
            bytes[i] = UCHAR(i * 37 + 11);
        }
        return bytes;
    }();
    return key.data();
}

// Offsets of a run: one transfer after the other for 1 MiB, a fixed random
// sequence of aligned places for 4 KiB.
class Pattern {
public:
    explicit Pattern(int64_t size, int seed = 0) : size_(size)
    {
        std::mt19937_64 random(size + seed);
        for (ULONGLONG& offset : randomOffsets_) {
            offset = random() % (DiskSize / size) * size;
        }
    }
    ULONGLONG Next()
    {
        ULONGLONG offset = size_ == Sequential ? next_ : randomOffsets_[next_ % randomOffsets_.size()];
        next_ = size_ == Sequential ? (next_ + size_) % DiskSize : next_ + 1;
        return offset;
    }

private:
    int64_t size_;
    ULONGLONG next_ = 0;
    std::array<ULONGLONG, 4096> randomOffsets_{};
};

// The machine with the driver, volume C: on a scratch directory holding one
// filled container per slot, and a client running as the build's signed
// client image (its first mount is verified, the admission cache admits the
// rest: the benchmark measures transfers, not the image check).
class Bench {
public:
    // The threads of a multi-threaded run may ask first, all at once.
    static Bench& Get()
    {
        static std::once_flag booted;
        std::call_once(booted, [] { instance.reset(new Bench); });
        return *instance;
    }
    // Before the platform's own statics go at exit.
    static void Shutdown() { instance.reset(); }

    ~Bench()
    {
        for (ULONG slot = 0; slot < Disks; ++slot) {
            Control(slot, IOCTL_SHARE_UNMOUNT, nullptr, 0);
        }
        client_.reset();
        machine_.reset();
        std::filesystem::remove_all(directory_);
    }

    nt::Process& Client() { return *client_; }
    std::filesystem::path Container(ULONG slot) const { return directory_ / ("disk" + std::to_string(slot)); }

    // Mounts `slot` with the cipher unless it already is; false on failure.
    // The threads of a run that share a slot may ask at once.
    bool Use(ULONG slot, ULONG cipher)
    {
        std::lock_guard guard(mountLock_);
        if (mounted_[slot] == static_cast<LONG>(cipher)) {
            return true;
        }
        Control(slot, IOCTL_SHARE_UNMOUNT, nullptr, 0);
        mounted_[slot] = -1;
        MountRequest request{};
        request.DiskSize = DiskSize;
        request.DataOffset = DataOffset;
        std::string name = "\\??\\C:\\disk" + std::to_string(slot);
        std::copy(name.begin(), name.end(), request.BackingPath);
        request.CipherType = cipher;
        request.KeyLength = cipher == 0 ? 0 : 16;
        std::copy(KeyBytes(), KeyBytes() + request.KeyLength, request.Key);
        if (!NT_SUCCESS(Control(slot, IOCTL_SHARE_MOUNT, &request, sizeof request))) {
            return false;
        }
        mounted_[slot] = static_cast<LONG>(cipher);
        return true;
    }

private:
    Bench()
    {
        std::string pattern = (std::filesystem::temp_directory_path() / "korvane-bench-XXXXXX").string();
        if (::mkdtemp(pattern.data()) == nullptr) {
            std::abort();
        }
        directory_ = pattern;
        std::vector<UCHAR> fill(DataOffset + DiskSize);
        for (size_t i = 0; i < fill.size(); ++i) {
            fill[i] = UCHAR(i * 131 + 7);
        }
        std::copy_n("vroK", 4, fill.begin());
        for (ULONG slot = 0; slot < Disks; ++slot) {
            int file = ::open(Container(slot).c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            if (file < 0 || ::write(file, fill.data(), fill.size()) != static_cast<ssize_t>(fill.size())) {
                std::abort();
            }
            ::close(file);
        }
        std::error_code copied;
        std::filesystem::copy_file(KORVANE_CLIENT_IMAGE, directory_ / "client.exe", copied);
        if (copied) {
            std::fprintf(stderr, "disk_bench needs the signed client image %s: %s\n", KORVANE_CLIENT_IMAGE,
                         copied.message().c_str());
            std::abort();
        }
        machine_ = std::make_unique<nt::Machine>();
        if (!NT_SUCCESS(machine_->MountVolume(u'C', directory_)) ||
            !NT_SUCCESS(
                machine_->LoadDriver(u"Korvane", {DriverEntry, KorvaneWritableData.Start, KorvaneWritableData.Size}))) {
            std::abort();
        }
        client_ = machine_->CreateProcess(u"\\Device\\HarddiskVolume1\\client.exe", nt::Token::StandardUser());
        mounted_.fill(-1);
    }

    NTSTATUS Control(ULONG slot, ULONG code, void* input, ULONG inputLength)
    {
        NTSTATUS status = STATUS_UNSUCCESSFUL;
        client_->Run([&] {
            DeviceHandle disk;
            status = disk.Open(DiskDeviceLink(slot));
            if (NT_SUCCESS(status)) {
                status = disk.Control(code, input, inputLength, nullptr, 0);
            }
        });
        return status;
    }

    std::filesystem::path directory_;
    std::unique_ptr<nt::Machine> machine_;
    std::unique_ptr<nt::Process> client_;
    std::mutex mountLock_;
    std::array<LONG, Disks> mounted_{};
    static std::unique_ptr<Bench> instance;
};

std::unique_ptr<Bench> Bench::instance;

void Finish(benchmark::State& state, int64_t size)
{
    state.SetBytesProcessed(int64_t(state.iterations()) * size);
}

// Transfers through the disk device of `slot`, each thread at offsets of its own.
void DriveDisk(benchmark::State& state, ULONG slot)
{
    const ULONG cipher = ULONG(state.range(0));
    const int64_t size = state.range(1);
    const bool write = state.range(2) != 0;
    Bench& bench = Bench::Get();
    if (!bench.Use(slot, cipher)) {
        state.SkipWithError("the mount failed");
        return;
    }
    std::vector<UCHAR> buffer(size, 0x5A);
    Pattern pattern(size, state.thread_index());
    bench.Client().Run([&] {
        DiskClient disk;
        if (!NT_SUCCESS(disk.Open(slot))) {
            state.SkipWithError("the disk does not open");
            return;
        }
        for (auto _ : state) {
            ULONGLONG offset = pattern.Next();
            NTSTATUS status = write ? disk.Write(offset, buffer.data(), ULONG(size))
                                    : disk.Read(offset, buffer.data(), ULONG(size));
            if (!NT_SUCCESS(status)) {
                state.SkipWithError("a transfer failed");
                break;
            }
        }
    });
    Finish(state, size);
}

// Through a disk device. Arguments: cipher type, transfer size, write. Each
// thread drives a slot of its own.
void BM_Disk(benchmark::State& state)
{
    DriveDisk(state, ULONG(state.thread_index()));
}

// Every thread a requester of the same disk, whose one worker serves them all.
void BM_SharedDisk(benchmark::State& state)
{
    DriveDisk(state, 0);
}

// The same transfers with pread and pwrite on the container itself.
void BM_File(benchmark::State& state)
{
    const int64_t size = state.range(0);
    const bool write = state.range(1) != 0;
    Bench& bench = Bench::Get();
    int file = ::open(bench.Container(ULONG(state.thread_index())).c_str(), O_RDWR);
    std::vector<UCHAR> buffer(size, 0x5A);
    Pattern pattern(size);
    for (auto _ : state) {
        off_t offset = off_t(DataOffset + pattern.Next());
        ssize_t done = write ? ::pwrite(file, buffer.data(), size, offset) : ::pread(file, buffer.data(), size, offset);
        if (done != size) {
            state.SkipWithError("a transfer failed");
            break;
        }
    }
    ::close(file);
    Finish(state, size);
}

// The cipher alone on buffers of the transfer size.
void BM_Cipher(benchmark::State& state)
{
    const ULONG cipher = ULONG(state.range(0));
    const int64_t size = state.range(1);
    const bool encrypt = state.range(2) != 0;
    static CipherContext context;
    if (!context.Setup(cipher, KeyBytes(), cipher == 0 ? 0 : 16)) {
        state.SkipWithError("the cipher was refused");
        return;
    }
    std::vector<UCHAR> source(size, 0x5A);
    std::vector<UCHAR> destination(size);
    Pattern pattern(size);
    for (auto _ : state) {
        ULONG position = ULONG(pattern.Next());
        if (encrypt) {
            context.Encrypt(source.data(), position, ULONG(size), destination.data());
        } else {
            context.Decrypt(source.data(), position, ULONG(size), destination.data());
        }
        benchmark::DoNotOptimize(destination.data());
    }
    Finish(state, size);
}

const int64_t CipherTypes[] = {0, 1, 2, 4};

void DiskArguments(benchmark::internal::Benchmark* b)
{
    b->ArgNames({"cipher", "bytes", "write"});
    for (int64_t cipher : CipherTypes) {
        for (int64_t size : {Sequential, Random}) {
            for (int64_t write : {0, 1}) {
                b->Args({cipher, size, write});
            }
        }
    }
}

void FileArguments(benchmark::internal::Benchmark* b)
{
    b->ArgNames({"bytes", "write"});
    for (int64_t size : {Sequential, Random}) {
        for (int64_t write : {0, 1}) {
            b->Args({size, write});
        }
    }
}

void CipherArguments(benchmark::internal::Benchmark* b)
{
    b->ArgNames({"cipher", "bytes", "encrypt"});
    for (int64_t cipher : {1, 2, 4}) {
        for (int64_t size : {Sequential, Random}) {
            // A write enciphers, a read deciphers.
            for (int64_t encrypt : {0, 1}) {
                b->Args({cipher, size, encrypt});
            }
        }
    }
}

// Ten disks at once against one, sequential 1 MiB transfers.
void ScalingArguments(benchmark::internal::Benchmark* b)
{
    b->ArgNames({"cipher", "bytes", "write"});
    for (int64_t cipher : {0, 2}) {
        for (int64_t write : {0, 1}) {
            b->Args({cipher, Sequential, write});
        }
    }
}

BENCHMARK(BM_Disk)->Apply(DiskArguments)->UseRealTime();
BENCHMARK(BM_File)->Apply(FileArguments)->UseRealTime();
BENCHMARK(BM_Cipher)->Apply(CipherArguments);
BENCHMARK(BM_Disk)->Name("BM_Disks")->Apply(ScalingArguments)->Threads(1)->Threads(int(Disks))->UseRealTime();
BENCHMARK(BM_SharedDisk)
    ->ArgNames({"cipher", "bytes", "write"})
    ->Args({0, Random, 0})
    ->Args({2, Random, 0})
    ->Threads(SharedRequesters)
    ->UseRealTime();
BENCHMARK(BM_File)->Name("BM_Files")->Apply(FileArguments)->Threads(1)->Threads(int(Disks))->UseRealTime();

} // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
        return 1;
    }
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    Bench::Shutdown();
    return 0;
}
