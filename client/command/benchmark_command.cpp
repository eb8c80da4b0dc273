// korvane benchmark: each cipher through the driver's own cipher code, and
// the key derivation at the costs create would choose here.
#include <chrono>
#include <cmath>
#include <iomanip>
#include <iostream>
#include <memory>
#include <sstream>

#include "client/cli/command.h"
#include "client/cli/json_output.h"
#include "client/cli/slot_output.h"
#include "client/container/cipher_choice.h"
#include "client/container/kdf_tuning.h"
#include "client/container/key_derivation.h"
#include "korvane_cipher.h"

#include <openssl/rand.h>

namespace {

using Clock = std::chrono::steady_clock;

// Long enough for a steady figure, short enough for five ciphers both ways.
constexpr std::chrono::milliseconds RunTime(300);
// 1,048,576 bytes, a multiple of 16, so a block cipher takes a whole piece and every later
// position stays aligned too. It also fits the int that RAND_bytes takes as its length.
constexpr size_t BufferLength = 1 << 20;

const CommandSpec& Spec()
{
    static const CommandSpec spec = {
        "benchmark",
        "",
        "Measures, on this machine, how fast each cipher enciphers and deciphers 1 MiB pieces through the "
        "driver's own cipher code (the road the processor's features select), and how long one key slot takes "
        "to open with the Argon2id costs korvane create would choose here. The figures are in MiB/s of disk "
        "data and milliseconds; they vary with the machine's load.\n",
        {{"--json", 0, nullptr, "print one JSON object"}},
        {},
        {{0}, {1}},
    };
    return spec;
}

// Deleter for the unique_ptr in RunBenchmark: the key schedule is overwritten before its memory
// goes back to the heap, on a throw as well as at the end of each turn of the loop. A plain delete
// in its place would leave that step out.
struct ContextWipe {
    void operator()(CipherContext* context) const
    {
        context->Wipe();
        delete context;
    }
};

// MiB/s of one direction of `context` over `buffer`.
double Rate(const CipherContext& context, std::vector<UCHAR>& buffer, std::vector<UCHAR>& output, bool encrypt)
{
    // Counts bytes and serves as the disk position of the next piece, so successive pieces are
    // enciphered at successive positions, as in a long sequential transfer.
    uint64_t done = 0;
    const Clock::time_point start = Clock::now();
    Clock::duration spent{};
    // The clock is read only between pieces. At least one piece always runs, because spent starts
    // at zero, and the last one runs past the limit by up to its own length.
    while (spent < RunTime) {
        if (encrypt) {
            // The position is cut to its low 32 bits. A wrap after 4 GiB does no harm to
            // alignment, since 4 GiB is a whole number of pieces.
            context.Encrypt(buffer.data(), ULONG(done), ULONG(buffer.size()), output.data());
        } else {
            context.Decrypt(buffer.data(), ULONG(done), ULONG(buffer.size()), output.data());
        }
        done += buffer.size();
        spent = Clock::now() - start;
    }
    // Divides by the time really spent, not by RunTime, so the overrun of the last piece does not
    // distort the rate. For example, 31,457,280 bytes in 0.3 s are 30 MiB / 0.3 = 100 MiB/s.
    return double(done) / double(1 << 20) / std::chrono::duration<double>(spent).count();
}

std::string Fixed(double value, int digits)
{
    std::ostringstream text;
    text << std::fixed << std::setprecision(digits) << value;
    return text.str();
}

int RunBenchmark(const OptionList& options, CommandStreams& streams)
{
    if (!options.operands.empty()) {
        throw ClientError(ClientFault::Usage, "korvane benchmark takes no operands");
    }
    const bool json = options.Has("--json");
    // Both buffers are allocated once and reused by every cipher, so no allocation falls inside a
    // timed run. Decryption is fed the same random bytes as encryption, not the ciphertext: only
    // the speed counts, and output is never looked at.
    std::vector<UCHAR> buffer(BufferLength);
    std::vector<UCHAR> output(BufferLength);
    if (RAND_bytes(buffer.data(), int(buffer.size())) != 1) {
        throw ClientError(ClientFault::Io, "no random bytes for the benchmark");
    }
    JsonDocument ciphers = JsonDocument::array();
    if (!json) {
        streams.Out << "# Through the driver's own cipher code, 1 MiB pieces, on this machine.\n"
                    << "#  cipher   mode   key   encryption      decryption\n";
    }
    for (const NamedCipher& named : CipherNames()) {
        if (named.choice.type == CipherTypeNone) {
            continue;
        }
        std::unique_ptr<CipherContext, ContextWipe> context(new CipherContext{});
        // Sized for the longest AES key; Setup is told how much of it the cipher uses. A cipher
        // added to CipherNames with a longer key needs a larger array here.
        UCHAR key[CipherAes256KeyLength] = {};
        if (RAND_bytes(key, sizeof key) != 1 || !context->Setup(named.choice.type, key, named.choice.keyLength)) {
            throw ClientError(ClientFault::Io, std::string("the cipher refused ") + named.name);
        }
        const double encryption = Rate(*context, buffer, output, true);
        const double decryption = Rate(*context, buffer, output, false);
        const char* mode = named.choice.type == CipherTypeStream ? "stream" : "ECB";
        const uint32_t bits = named.choice.keyLength * 8;
        // Collected in text mode too, where it goes unused. The figures are rounded to one decimal
        // as in the table: 1234.56 becomes 12345.6, then 12346, then 1234.6.
        ciphers.push_back({{"cipher", named.name},
                           {"mode", mode},
                           {"key_bits", bits},
                           {"encryption_mib_per_s", std::round(encryption * 10) / 10},
                           {"decryption_mib_per_s", std::round(decryption * 10) / 10}});
        // Each row is printed as soon as its cipher is measured. In JSON mode nothing is printed
        // until the end, so the output is one object.
        if (!json) {
            streams.Out << std::setw(9) << named.name << std::setw(7) << mode << std::setw(5) << bits << "b"
                        << std::setw(10) << Fixed(encryption, 1) << " MiB/s" << std::setw(10) << Fixed(decryption, 1)
                        << " MiB/s\n";
        }
    }
    const KdfCost cost = TuneKdfCost(DefaultKdfMilliseconds, std::nullopt, std::nullopt, std::nullopt);
    SecretBytes secret(16);
    const std::array<uint8_t, 32> salt{};
    // Started only after TuneKdfCost has returned, so the trial runs of the tuning are not in the
    // figure. One derivation of a 32-byte key is timed and its result dropped, so the content of
    // the secret and the salt does not matter.
    const Clock::time_point start = Clock::now();
    DeriveKey(secret, cost, salt, 32);
    const double milliseconds = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
    if (json) {
        JsonDocument kdf = CostJson(cost);
        kdf["milliseconds"] = std::lround(milliseconds);
        WriteJson(streams.Out, {{"ciphers", ciphers}, {"kdf", kdf}});
    } else {
        // The shift turns KiB into whole MiB, dropping any remainder: 65,536 KiB prints as 64.
        streams.Out << "argon2id " << cost.time << " passes, " << (cost.memoryKiB >> 10) << " MiB, " << cost.parallelism
                    << " lanes (create's default here): " << Fixed(milliseconds, 0) << " ms per key slot\n";
    }
    return ExitSuccess;
}

const CommandRegistration registration({Spec, "measure the ciphers and the key derivation here", RunBenchmark});

} // namespace
