// Format 2 containers through the real command: the upgrade from format 1,
// key slot changes, the second header copy and the authenticated header.
// The disk is checked against openssl deciphering it with the key each
// secret opens, and every change against a digest of the data region.
#include "client/cli/command.h"
#include "client/container/header_authentication.h"
#include "client/container/key_wrap.h"
#include "tests/container/container_fixture.h"
#include "tests/support/hex.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <sstream>

#include <unistd.h>

namespace test {
namespace {

// Hex digits of `text` (openssl's "0F:E3:..." or "0fe3..."), as bytes.
Bytes DigitsOf(const std::string& text)
{
    // Whatever is not a hex digit is dropped, so "0F:E3" becomes "0FE3" and then the bytes 0f e3.
    // Letters from A to F inside a label would be kept as digits too, so the output passed in has
    // to be bare digits, separators and line ends.
    std::string digits;
    for (const char c : text) {
        // The cast is needed because isxdigit is undefined for a negative char.
        if (std::isxdigit(static_cast<unsigned char>(c))) {
            digits += c;
        }
    }
    return FromHex(digits);
}

// The slot's key wrap is HKDF-Expand and HMAC-SHA256 as openssl computes
// them: the stored key is the key XORed with the stream, then its check.
TEST(KeyWrap, IsTheKeyXoredWithHkdfExpandThenItsHmacAsOpensslComputesThem)
{
    REQUIRE_PROGRAM("openssl");
    // The 64 bytes serve as two keys: bytes 0 to 31 feed HKDF-Expand, which makes the stream, and
    // bytes 32 to 63 key the HMAC. The two openssl calls below take exactly these halves, so using
    // one half for both purposes would fail here.
    SecretBytes wrappingKey(KeyWrapKeyLength);
    SecretBytes key(32);
    // Each byte differs from its neighbours, here 00 to 3f and below a0 to bf, so a shifted or
    // swapped byte shows up as a mismatch.
    for (size_t i = 0; i < wrappingKey.Size(); ++i) {
        wrappingKey.Data()[i] = static_cast<uint8_t>(i);
    }
    for (size_t i = 0; i < key.Size(); ++i) {
        key.Data()[i] = static_cast<uint8_t>(0xa0 + i);
    }
    // For a 32-byte key the wrapped form is 64 bytes: the XORed key first, then the 32-byte
    // HMAC-SHA256 over it.
    std::vector<uint8_t> wrapped(WrappedKeyLength(key.Size()));
    WrapKey(wrappingKey, key, wrapped.data());

    const ProgramResult stream = RunProgram({"openssl", "kdf", "-keylen", "32", "-kdfopt", "digest:SHA256", "-kdfopt",
                                             "mode:EXPAND_ONLY", "-kdfopt",
                                             "hexkey:" + ToHex(Bytes(wrappingKey.Data(), wrappingKey.Data() + 32)),
                                             "-kdfopt", "info:korvane key slot stream v2", "HKDF"});
    ASSERT_EQ(stream.exitStatus, 0) << stream.messages;
    Bytes expected = DigitsOf(stream.output);
    ASSERT_EQ(expected.size(), 32u);
    // XOR turns openssl's stream in place into the expected stored key, so byte 0 becomes
    // stream[0] ^ a0. The size check above keeps the index inside the key.
    for (size_t i = 0; i < expected.size(); ++i) {
        expected[i] ^= key.Data()[i];
    }
    EXPECT_EQ(Bytes(wrapped.begin(), wrapped.begin() + 32), expected);

    // The HMAC is taken over the stored bytes, that is the key after the XOR, not over the plain
    // key. They go through a file because openssl is given its input with -in.
    const std::filesystem::path stored = std::filesystem::temp_directory_path() / "korvane-wrapped-key";
    WriteHostFile(stored, Bytes(wrapped.begin(), wrapped.begin() + 32));
    const ProgramResult check = RunProgram({"openssl", "mac", "-digest", "SHA256", "-macopt",
                                            "hexkey:" + ToHex(Bytes(wrappingKey.Data() + 32, wrappingKey.Data() + 64)),
                                            "-in", stored.string(), "HMAC"});
    // Removed before the exit status is asserted, because a failed ASSERT returns at once and
    // would leave the file behind.
    std::filesystem::remove(stored);
    ASSERT_EQ(check.exitStatus, 0) << check.messages;
    EXPECT_EQ(Bytes(wrapped.begin() + 32, wrapped.end()), DigitsOf(check.output));

    const SecretBytes back = UnwrapKey(wrappingKey, wrapped.data(), key.Size());
    ASSERT_EQ(back.Size(), key.Size());
    EXPECT_EQ(std::memcmp(back.Data(), key.Data(), key.Size()), 0);
    // One flipped bit in the stored key no longer matches the HMAC. UnwrapKey then has to return
    // empty bytes instead of a key that is wrong by one bit.
    wrapped[3] ^= 1;
    EXPECT_TRUE(UnwrapKey(wrappingKey, wrapped.data(), key.Size()).Empty());
}

// Most checks here run the real command and then look at the result through these helpers. Opening
// through the library gives what the command's exit status cannot: which slot the secret opened,
// the disk key itself and which header copy was read.
class KeySlotTest : public ContainerTest {
protected:
    std::vector<std::string> Secret() const { return {"--passphrase-env", PassphraseVariable}; }

    // The container opened with a passphrase, through the library.
    UnlockedContainer Open(const std::string& path, const std::string& passphrase)
    {
        // The secret is the passphrase's bytes without a terminating zero. If no slot opens with
        // it, the call ends in a ClientError, which tests of dropped secrets expect and which
        // fails any other test.
        SecretBytes secret(passphrase.size());
        std::memcpy(secret.Data(), passphrase.data(), passphrase.size());
        return UnlockContainer(path, &secret);
    }

    // Writes `header` (sealed or not) into both copies of `path`.
    void WriteCopies(const std::string& path, const ContainerHeader& header)
    {
        // Both copies get the same bytes, so a reader cannot fall back to an untouched one, and
        // the rest of the file stays as it was. EncodeCopy gives the copy a digest that matches
        // its fields, but the header's authentication is not renewed, which is what the
        // edited-header tests rely on.
        Bytes file = ReadHostFile(path);
        const ContainerHeader::Copy copy = header.EncodeCopy();
        std::copy(copy.begin(), copy.end(), file.begin());
        std::copy(copy.begin(), copy.end(), file.begin() + ContainerHeader::SecondCopyOffset);
        WriteHostFile(path, file);
    }
};

TEST_F(KeySlotTest, UpgradeKeepsTheKeyAndEverySectorAndTheSameSecretOpensIt)
{
    REQUIRE_PROGRAM("openssl");
    // With "none" there is no disk key to compare, so that round rests on the version, the data
    // digest and the key sizes.
    for (const char* cipher : {"aes256", "sm4", "none"}) {
        SCOPED_TRACE(cipher);
        const UnlockedContainer old = MakeFormatOne("old.img", 256 << 10, cipher);
        // The digest is of the data region as it lies in the file. If it is equal after the
        // upgrade, no sector was enciphered again, which also means the old disk key must have
        // been kept.
        const std::string before = DataDigest(old);
        const ProgramResult upgraded = Korvane({"upgrade", old.path, "--passphrase-env", PassphraseVariable});
        ASSERT_EQ(upgraded.exitStatus, 0) << upgraded.messages;
        const UnlockedContainer now = Open(old.path, "correct horse battery staple");
        EXPECT_EQ(now.header.version, 2u);
        EXPECT_EQ(DataDigest(now), before);
        // Asserted first because the memcmp below reads old.key.Size() bytes from both keys.
        ASSERT_EQ(now.key.Size(), old.key.Size());
        if (old.header.cipherType != CipherTypeNone) {
            EXPECT_EQ(std::memcmp(now.key.Data(), old.key.Data(), old.key.Size()), 0);
            // The upgraded container keeps its one secret in the first slot.
            EXPECT_EQ(now.slot, 0);
            EXPECT_EQ(OpensslDecryptedDisk(now), OpensslDecryptedDisk(old));
        }
        // A container already in format 2 must be refused with a message saying so, not rewritten
        // a second time.
        const ProgramResult again = Korvane({"upgrade", old.path, "--passphrase-env", PassphraseVariable});
        EXPECT_EQ(again.exitStatus, ExitRefused);
        EXPECT_NE(again.messages.find("already"), std::string::npos) << again.messages;
    }
}

// fixtures/format1-aes256.img was made by the command of the last format 1
// release: korvane create --size 16K --kdf-time 1 --kdf-memory 64K
// --kdf-parallelism 1, with the test passphrase. Its export then had the
// SHA-256 below.
TEST_F(KeySlotTest, AContainerOfTheLastFormatOneReleaseUpgradesToTheSameDisk)
{
    REQUIRE_PROGRAM("sha256sum");
    // The test works on a copy, since the upgrade rewrites the header in place and the fixture has
    // to stay in format 1 for the next run.
    const std::string path = PathOf("old.img");
    const Bytes original = ReadHostFile(std::filesystem::path(KORVANE_FIXTURES) / "format1-aes256.img");
    WriteHostFile(path, original);
    const std::string plainDigest = "20debd3e50e6bd8347542114bfd934b48b96fcefe4207385640ddf36517eb3d5";
    auto exportedDigest = [&]() {
        // Without this, an export that failed would leave the earlier plain.raw in place and its
        // digest would pass for the new one.
        std::filesystem::remove(PathOf("plain.raw"));
        const ProgramResult exported = Korvane(
            {"export", path, PathOf("plain.raw"), "--passphrase-env", PassphraseVariable, "-q"});
        EXPECT_EQ(exported.exitStatus, 0) << exported.messages;
        const ProgramResult sum = RunProgram({"sha256sum", PathOf("plain.raw")});
        // sha256sum prints 64 hex digits, then the file name, so the name is cut off here.
        return sum.output.substr(0, 64);
    };
    // Checked before the upgrade as well, which shows that format 1 is still read correctly and
    // that a later mismatch comes from the upgrade.
    EXPECT_EQ(exportedDigest(), plainDigest);
    const ProgramResult upgraded = Korvane({"upgrade", path, "--passphrase-env", PassphraseVariable});
    ASSERT_EQ(upgraded.exitStatus, 0) << upgraded.messages;
    EXPECT_EQ(ReadContainerHeader(path).version, 2u);
    EXPECT_EQ(exportedDigest(), plainDigest);
    // Not one byte after the header changed.
    const Bytes now = ReadHostFile(path);
    // std::equal below takes its length from the original alone and would read past the end of a
    // shorter file.
    ASSERT_EQ(now.size(), original.size());
    EXPECT_TRUE(std::equal(original.begin() + ContainerHeader::CopiesEnd, original.end(),
                           now.begin() + ContainerHeader::CopiesEnd));
}

// strace stops the command with SIGKILL at its Nth write (before it) or its
// Nth flush (after that write); after each stop the container must open
// with its old secret and the same data, until the command runs to its end.
TEST_F(KeySlotTest, AnUpgradeKilledAtAnyWriteStillOpensWithItsSecret)
{
    REQUIRE_PROGRAM("strace");
    const UnlockedContainer old = MakeFormatOne("old.img", 128 << 10);
    const std::string before = DataDigest(old);
    const Bytes original = ReadHostFile(old.path);
    int stops = 0;
    // The two calls are stopped in separate rounds. A kill at pwrite64 leaves that copy unwritten,
    // while a kill at fsync leaves it written but not flushed.
    for (const char* call : {"pwrite64", "fsync"}) {
        std::string last;
        // n is the number of the call that gets the signal. With two writes, n = 1 and n = 2 are
        // killed, and n = 3 is never reached, so the command finishes and the loop ends.
        for (int n = 1;; ++n) {
            // The bound ends the test when the command fails for some other reason at each n, for
            // then exit status 0 would never come. The last messages tell why.
            ASSERT_LT(n, 16) << "the upgrade never ended: " << last;
            // Each run starts from the untouched format 1 file. Otherwise a later stop would act
            // on what the previous killed run left behind.
            WriteHostFile(old.path, original);
            // The leak checker does not run under a tracer.
            const ProgramResult run = RunProgram(
                {"env", "ASAN_OPTIONS=detect_leaks=0", "strace", "-qq", "-o", "/dev/null", "-e",
                 std::string("inject=") + call + ":signal=SIGKILL:when=" + std::to_string(n), KORVANE_COMMAND,
                 "upgrade", old.path, "--passphrase-env", PassphraseVariable});
            // This is the main check: after a kill at any point the old secret must still open the
            // file. A container left unreadable makes the call throw and the test fail.
            const UnlockedContainer now = Open(old.path, "correct horse battery staple");
            EXPECT_EQ(std::memcmp(now.key.Data(), old.key.Data(), old.key.Size()), 0) << call << " " << n;
            EXPECT_EQ(DataDigest(now), before) << call << " " << n;
            // Status 0 means that the signal was not delivered, so the upgrade is complete and the
            // version must be 2. After a kill either version is acceptable, and so it is not
            // checked.
            if (run.exitStatus == 0) {
                EXPECT_EQ(now.header.version, 2u);
                break;
            }
            last = run.messages;
            ++stops;
        }
    }
    // Two copies, each stopped before its write and before its flush.
    EXPECT_GE(stops, 4);
}

TEST_F(KeySlotTest, SecretsAreAddedChangedAndRemovedWithoutTouchingTheData)
{
    REQUIRE_PROGRAM("openssl");
    const UnlockedContainer made = Make("disk.img", 256 << 10);
    const std::string before = DataDigest(made);
    // Taken before any key change, so the final comparison covers the deciphered sectors as well
    // as the stored ones.
    const Bytes plain = OpensslDecryptedDisk(made);
    ::setenv("KORVANE_TEST_SECOND", "a second secret", 1);
    ::setenv("KORVANE_TEST_THIRD", "a third secret", 1);
    auto run = [&](std::vector<std::string> arguments) {
        const ProgramResult result = Korvane(arguments);
        EXPECT_EQ(result.exitStatus, 0) << result.messages;
        return result;
    };
    // The new secret goes into the first free slot, number 1, as the container was made with one
    // secret in slot 0. The low costs keep the key derivation quick.
    run({"key", "add", made.path, "--passphrase-env", PassphraseVariable, "--new-passphrase-env", "KORVANE_TEST_SECOND",
         "--kdf-time", "1", "--kdf-memory", "64K", "--kdf-parallelism", "1"});
    // Authorised by the second secret, not the first, to show that an added secret can add others.
    // The test does not write new.key itself; the command creates it and it is read back below.
    run({"key", "add", made.path, "--passphrase-env", "KORVANE_TEST_SECOND", "--new-key-file", PathOf("new.key"),
         "--kdf-time", "1", "--kdf-memory", "64K", "--kdf-parallelism", "1"});
    EXPECT_EQ(Open(made.path, "a second secret").slot, 1);
    const Bytes keyFile = ReadHostFile(PathOf("new.key"));
    // The whole content of the key file is the secret, so its bytes can be passed where a
    // passphrase would go.
    EXPECT_EQ(Open(made.path, std::string(keyFile.begin(), keyFile.end())).slot, 2);
    const ProgramResult listed = run({"key", "list", made.path, "--json"});
    EXPECT_NE(listed.output.find("\"key-file\""), std::string::npos) << listed.output;
    // Three slots are taken at this point, so five free ones make eight in total.
    EXPECT_NE(listed.output.find("\"free\": 5"), std::string::npos) << listed.output;

    // A change replaces the secret in the slot that the old one opened. The new one must therefore
    // be found in slot 0, not in a fourth slot, and the old one must open nothing.
    run({"key", "change", made.path, "--passphrase-env", PassphraseVariable, "--new-passphrase-env",
         "KORVANE_TEST_THIRD", "--kdf-time", "1", "--kdf-memory", "64K", "--kdf-parallelism", "1"});
    EXPECT_THROW(Open(made.path, "correct horse battery staple"), ClientError);
    EXPECT_EQ(Open(made.path, "a third secret").slot, 0);

    // No slot number is given: the secret itself selects the slot to remove, here slot 1.
    run({"key", "remove", made.path, "--passphrase-env", "KORVANE_TEST_SECOND"});
    EXPECT_THROW(Open(made.path, "a second secret"), ClientError);
    // The removed slot's bytes are gone from both copies.
    const Bytes file = ReadHostFile(made.path);
    // Both copies are searched, since a slot left in either would still let the removed secret
    // open the container.
    for (const size_t copy : {size_t(0), size_t(ContainerHeader::SecondCopyOffset)}) {
        // Slots are 128 bytes each and begin 512 bytes into a copy, so slot 1 lies at bytes 640 to
        // 767 of it.
        const auto slot = file.begin() + static_cast<long>(copy + 512 + 128);
        EXPECT_TRUE(std::all_of(slot, slot + 128, [](uint8_t byte) { return byte == 0; })) << "copy at " << copy;
    }
    // After an add of each kind, a change and a removal, the data region and the disk key must be
    // what they were at the start.
    const UnlockedContainer now = Open(made.path, "a third secret");
    EXPECT_EQ(DataDigest(now), before);
    EXPECT_EQ(OpensslDecryptedDisk(now), plain);

    // The last slot goes only with --force.
    run({"key", "remove", made.path, "--key-file", PathOf("new.key")});
    // Slots 1 and 2 are gone, so this secret opens the last one left. Removing it would make the
    // disk unreadable for good, hence the refusal and the hint at --force.
    const ProgramResult last = Korvane({"key", "remove", made.path, "--passphrase-env", "KORVANE_TEST_THIRD"});
    EXPECT_EQ(last.exitStatus, ExitRefused);
    EXPECT_NE(last.messages.find("--force"), std::string::npos) << last.messages;
    // The refusal must come before anything is written, so the slot still opens.
    EXPECT_EQ(Open(made.path, "a third secret").slot, 0);
    ::unsetenv("KORVANE_TEST_SECOND");
    ::unsetenv("KORVANE_TEST_THIRD");
}

// On a 10 GiB disk the key commands write the header's first 4096 bytes
// and nothing else, as strace sees every write the command makes.
TEST_F(KeySlotTest, KeyChangesOnALargeDiskWriteOnlyTheHeader)
{
    REQUIRE_PROGRAM("strace");
    // --sparse keeps the 10 GiB from being written out, so the test needs little real disk space.
    const ProgramResult made = Korvane({"create", PathOf("big.img"), "--size", "10G", "--sparse", "--kdf-time", "1",
                                        "--kdf-memory", "64K", "--kdf-parallelism", "1", "--passphrase-env",
                                        PassphraseVariable});
    ASSERT_EQ(made.exitStatus, 0) << made.messages;
    ::setenv("KORVANE_TEST_SECOND", "a second secret", 1);
    int writes = 0;
    // The add puts the second secret into slot 1; the change then puts the same secret into slot 0
    // in place of the first passphrase. The first passphrase must still be valid for the second
    // command, so the order matters.
    for (const char* action : {"add", "change"}) {
        const std::string trace = PathOf(std::string(action) + ".trace");
        const ProgramResult run = RunProgram({"env",
                                              "ASAN_OPTIONS=detect_leaks=0",
                                              "strace",
                                              "-qq",
                                              "-o",
                                              trace,
                                              "-e",
                                              "trace=pwrite64,write",
                                              KORVANE_COMMAND,
                                              "key",
                                              action,
                                              PathOf("big.img"),
                                              "--passphrase-env",
                                              PassphraseVariable,
                                              "--new-passphrase-env",
                                              "KORVANE_TEST_SECOND",
                                              "--kdf-time",
                                              "1",
                                              "--kdf-memory",
                                              "64K",
                                              "--kdf-parallelism",
                                              "1"});
        ASSERT_EQ(run.exitStatus, 0) << run.messages;
        const Bytes text = ReadHostFile(trace);
        std::istringstream lines(std::string(text.begin(), text.end()));
        for (std::string line; std::getline(lines, line);) {
            // A plain write carries no offset to compare with the header's end, so those lines are
            // passed over.
            if (line.rfind("pwrite64(", 0) != 0) {
                continue;
            }
            // pwrite64(fd, "..."..., length, offset) = length
            const size_t close = line.rfind(')');
            const size_t comma = line.rfind(',', close);
            const size_t before = line.rfind(',', comma - 1);
            const uint64_t offset = std::stoull(line.substr(comma + 1, close - comma - 1));
            const uint64_t length = std::stoull(line.substr(before + 1, comma - before - 1));
            EXPECT_LE(offset + length, ContainerHeader::CopiesEnd) << action << ": " << line;
            ++writes;
        }
    }
    ::unsetenv("KORVANE_TEST_SECOND");
    EXPECT_EQ(writes, 4); // two copies for each change
    // Slots 0 and 1 now hold the same secret and the lower one is reported. Had the change not
    // rewritten slot 0, the answer would be 1.
    EXPECT_EQ(Open(PathOf("big.img"), "a second secret").slot, 0);
}

// Without a memory option the slot takes a quarter of the machine's memory
// (64 MiB to 1 GiB); with --iter-time and no passes the memory halves while
// one pass takes longer than that, down to 64 MiB. Neither result depends
// on how fast the machine is at the moment: given passes are not timed, and
// one pass always takes more than a millisecond.
TEST_F(KeySlotTest, DefaultCostsComeFromTheMachine)
{
    // Widened before multiplying so that the byte count cannot overflow a 32-bit long. A machine
    // with 2 GiB gives 512 MiB, one with 16 GiB gives 4 GiB, which the clamp below cuts to 1 GiB,
    // and one with 128 MiB is raised to 64 MiB.
    const uint64_t quarter = uint64_t(::sysconf(_SC_PHYS_PAGES)) * uint64_t(::sysconf(_SC_PAGESIZE)) / 4;
    const struct {
        const char* option;
        const char* value;
        uint64_t memory;
        uint32_t passes;
    } cases[] = {
        {"--kdf-passes", "2", std::clamp<uint64_t>(quarter, 64 << 20, 1 << 30), 2},
        {"--iter-time", "1", 64 << 20, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.option);
        // The option's value is part of the name, so the two containers, tuned2.img and
        // tuned1.img, do not collide.
        const std::string path = PathOf(std::string("tuned") + c.value + ".img");
        const ProgramResult made = Korvane(
            {"create", path, "--size", "64K", "--sparse", c.option, c.value, "--passphrase-env", PassphraseVariable});
        ASSERT_EQ(made.exitStatus, 0) << made.messages;
        const KeySlot slot = ReadContainerHeader(path).slots[0];
        // The default parallelism is the same in both cases, whatever the machine.
        EXPECT_EQ(slot.cost.parallelism, 4u);
        EXPECT_EQ(slot.cost.time, c.passes);
        // The slot stores KiB: 65536 shifted left by 10 is 67108864 bytes, the 64 MiB of the
        // second case.
        EXPECT_EQ(uint64_t(slot.cost.memoryKiB) << 10, c.memory);
    }
}

TEST_F(KeySlotTest, ADamagedFirstCopyIsReadFromTheSecondAndBothDamagedIsRefused)
{
    REQUIRE_PROGRAM("openssl");
    const UnlockedContainer made = Make("disk.img", 128 << 10);
    const Bytes plain = OpensslDecryptedDisk(made);
    const Bytes original = ReadHostFile(made.path);
    Bytes damaged = original;
    // Any byte under the digest would do. XOR with a non-zero value is certain to change it, where
    // storing a fixed value might not.
    damaged[17] ^= 0x55;
    WriteHostFile(made.path, damaged);

    // Damage to one copy is a warning, not a failure: the status stays 0, the report names the
    // copy that was used and the messages name the bad one.
    const ProgramResult info = Korvane({"info", made.path, "--json", "--passphrase-env", PassphraseVariable});
    EXPECT_EQ(info.exitStatus, 0) << info.messages;
    EXPECT_NE(info.output.find("\"header_copy\": \"second\""), std::string::npos) << info.output;
    EXPECT_NE(info.messages.find("first header copy"), std::string::npos) << info.messages;
    const ProgramResult exported = Korvane(
        {"export", made.path, PathOf("out.raw"), "--passphrase-env", PassphraseVariable});
    EXPECT_EQ(exported.exitStatus, 0) << exported.messages;
    EXPECT_NE(exported.messages.find("second copy is used"), std::string::npos) << exported.messages;
    // Equal to what openssl deciphered before the damage, so the second copy carries the full
    // header and not merely enough to be recognised.
    EXPECT_EQ(ReadHostFile(PathOf("out.raw")), plain);

    // A key change writes both copies again.
    ::setenv("KORVANE_TEST_SECOND", "a second secret", 1);
    const ProgramResult added = Korvane({"key", "add", made.path, "--passphrase-env", PassphraseVariable,
                                         "--new-passphrase-env", "KORVANE_TEST_SECOND", "--kdf-memory", "64K",
                                         "--kdf-time", "1", "--kdf-parallelism", "1"});
    ::unsetenv("KORVANE_TEST_SECOND");
    EXPECT_EQ(added.exitStatus, 0) << added.messages;
    // Reading from the first copy again proves that the key change repaired it; otherwise the open
    // would still fall back to the second.
    EXPECT_EQ(Open(made.path, "a second secret").header.copy, HeaderCopy::First);

    // Read again because the key change has rewritten the header since `original` was taken.
    damaged = ReadHostFile(made.path);
    damaged[17] ^= 0x55;
    damaged[ContainerHeader::SecondCopyOffset + 17] ^= 0x55;
    WriteHostFile(made.path, damaged);
    // No secret is passed, as the command must give up before it could use one.
    const ProgramResult both = Korvane({"info", made.path});
    EXPECT_EQ(both.exitStatus, ExitMissingFile);
    EXPECT_NE(both.messages.find("damaged"), std::string::npos) << both.messages;
}

// A header edited by hand with its digest made good again: each field that
// decides what the disk means is covered by the authentication.
TEST_F(KeySlotTest, AnEditedHeaderIsRefusedWithStatusThreeBeforeAnythingIsServed)
{
    const UnlockedContainer made = Make("disk.img", 128 << 10);
    struct Case {
        const char* what;
        // A plain function pointer is enough, since the edits capture nothing.
        void (*edit)(ContainerHeader&);
    };
    const Case cases[] = {
        {"cipher aes256 to stream", [](ContainerHeader& h) { h.cipherType = CipherTypeStream; }},
        {"data offset",
         [](ContainerHeader& h) {
             // Offset and size move by the same 512 bytes in opposite directions, so their sum
             // still matches the file's length. A check of the length alone would let this edit
             // through.
             h.dataOffset += 512;
             h.diskSize -= 512;
         }},
        {"disk size", [](ContainerHeader& h) { h.diskSize -= 512; }},
        {"a slot added", [](ContainerHeader& h) { h.slots[1] = h.slots[0]; }},
    };
    const Bytes original = ReadHostFile(made.path);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Each edit starts from the original file, so a refusal can be traced to that one field.
        WriteHostFile(made.path, original);
        ContainerHeader header = ReadContainerHeader(made.path);
        c.edit(header);
        WriteCopies(made.path, header);
        // With the digest intact, the refusals below can come only from the authentication. If
        // this failed, the cases would merely test damage detection again.
        ASSERT_EQ(ReadContainerHeader(made.path).copy, HeaderCopy::First) << "the digest still holds";
        // One command that only reports and one that reads the disk: both have to refuse.
        for (const std::vector<std::string>& command :
             {std::vector<std::string>{"info", made.path},
              std::vector<std::string>{"export", made.path, PathOf("out.raw")}}) {
            std::vector<std::string> arguments = command;
            // The secret is the right one, so the status must not be that of a wrong key.
            arguments.insert(arguments.end(), {"--passphrase-env", PassphraseVariable});
            const ProgramResult result = Korvane(arguments);
            EXPECT_EQ(result.exitStatus, ExitMissingFile) << command[0] << ": " << result.messages;
            EXPECT_NE(result.messages.find("altered"), std::string::npos) << result.messages;
        }
        // The export must be refused before it creates its output, so not even an empty file may
        // exist.
        EXPECT_FALSE(std::filesystem::exists(PathOf("out.raw")));
    }
}

TEST_F(KeySlotTest, AHeaderBackupPutsBackBothCopiesAndKeepsTheSecretsOfItsTime)
{
    REQUIRE_PROGRAM("openssl");
    const UnlockedContainer made = Make("disk.img", 128 << 10);
    const Bytes plain = OpensslDecryptedDisk(made);
    const std::string backup = PathOf("disk.header");
    // Saving needs no secret, because the header is copied as it stands, with its keys still
    // wrapped.
    const ProgramResult saved = Korvane({"header", "backup", made.path, backup});
    ASSERT_EQ(saved.exitStatus, 0) << saved.messages;
    EXPECT_NE(saved.messages.find("keeps the secrets"), std::string::npos) << saved.messages;
    // One copy is enough, since the restore writes it to both places.
    EXPECT_EQ(ReadHostFile(backup).size(), ContainerHeader::CopySize);
    // Whoever holds the backup and an old secret can open the disk, so the file is readable and
    // writable by its owner alone.
    EXPECT_EQ(std::filesystem::status(backup).permissions() & std::filesystem::perms::all,
              std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
    // An existing backup is not overwritten, as it may be the last good header.
    EXPECT_EQ(Korvane({"header", "backup", made.path, backup}).exitStatus, ExitRefused);

    // The passphrase changes, then both copies are lost.
    ::setenv("KORVANE_TEST_SECOND", "a second secret", 1);
    ASSERT_EQ(Korvane({"key", "change", made.path, "--passphrase-env", PassphraseVariable, "--new-passphrase-env",
                       "KORVANE_TEST_SECOND", "--kdf-memory", "64K", "--kdf-time", "1", "--kdf-parallelism", "1"})
                  .exitStatus,
              0);
    ::unsetenv("KORVANE_TEST_SECOND");
    // Read after the key change, so that the later comparison is with the file exactly as the
    // restore finds it. Zeroing up to CopiesEnd wipes both copies and leaves the data alone.
    Bytes file = ReadHostFile(made.path);
    std::fill(file.begin(), file.begin() + ContainerHeader::CopiesEnd, 0);
    WriteHostFile(made.path, file);
    EXPECT_EQ(Korvane({"info", made.path}).exitStatus, ExitMissingFile);

    ::setenv("KORVANE_TEST_WRONG", "not it", 1);
    const ProgramResult wrong = Korvane(
        {"header", "restore", made.path, backup, "--passphrase-env", "KORVANE_TEST_WRONG"});
    ::unsetenv("KORVANE_TEST_WRONG");
    EXPECT_EQ(wrong.exitStatus, ExitWrongKey) << wrong.messages;
    // The secret is tried against the backup before anything is written, so a wrong one leaves the
    // file as it was, byte for byte.
    EXPECT_EQ(ReadHostFile(made.path), file);

    // The old passphrase opens the backup, and so the disk again.
    const ProgramResult restored = Korvane(
        {"header", "restore", made.path, backup, "--passphrase-env", PassphraseVariable});
    ASSERT_EQ(restored.exitStatus, 0) << restored.messages;
    // The changed passphrase is gone with the lost header, yet the disk reads as before, because a
    // key change wraps the same disk key anew and leaves the sectors alone.
    const UnlockedContainer back = Open(made.path, "correct horse battery staple");
    EXPECT_EQ(back.header.copy, HeaderCopy::First);
    EXPECT_EQ(OpensslDecryptedDisk(back), plain);
    file = ReadHostFile(made.path);
    // The first copy is used whenever it is sound, so the open above says nothing about the
    // second; it is compared directly.
    EXPECT_TRUE(std::equal(file.begin(), file.begin() + ContainerHeader::CopySize,
                           file.begin() + ContainerHeader::SecondCopyOffset));
}

TEST_F(KeySlotTest, ResizeGrowsAndWithForceShrinksKeepingTheSectorsThatStay)
{
    REQUIRE_PROGRAM("openssl");
    const UnlockedContainer made = Make("disk.img", 128 << 10);
    const Bytes plain = OpensslDecryptedDisk(made);
    auto resize = [&](const std::string& size, std::vector<std::string> more = {}) {
        std::vector<std::string> arguments = {"resize", made.path,          "--size",
                                              size,     "--passphrase-env", PassphraseVariable};
        arguments.insert(arguments.end(), more.begin(), more.end());
        return Korvane(arguments);
    };
    // From 128K the disk first grows to 192K and then shrinks to 64K, so the shrink acts on a
    // container that has already been resized.
    for (const auto& [size, bytes] : {std::pair{"192K", 192u << 10}, {"64K", 64u << 10}}) {
        SCOPED_TRACE(size);
        // Compared with the original 128K: 192K is not smaller and skips this, while 64K must
        // first be refused without --force. The resize that follows then shows that the refusal
        // left the container usable.
        if (bytes < plain.size()) {
            const ProgramResult refused = resize(size);
            EXPECT_EQ(refused.exitStatus, ExitRefused);
            EXPECT_NE(refused.messages.find("--force"), std::string::npos) << refused.messages;
        }
        const ProgramResult done = resize(size, {"--force"});
        ASSERT_EQ(done.exitStatus, 0) << done.messages;
        const UnlockedContainer now = Open(made.path, "correct horse battery staple");
        EXPECT_EQ(now.header.diskSize, bytes);
        // The file must end exactly with the disk, so a grow extends it and a shrink cuts it.
        EXPECT_EQ(std::filesystem::file_size(made.path), now.header.dataOffset + bytes);
        const Bytes disk = OpensslDecryptedDisk(now);
        // 131072 bytes are compared after the grow and 65536 after the shrink. The sectors added
        // by the grow have no earlier content to compare with.
        const size_t kept = std::min<size_t>(bytes, plain.size());
        EXPECT_TRUE(std::equal(plain.begin(), plain.begin() + static_cast<long>(kept), disk.begin()));
    }
    // Past what a file offset can hold, refused as create refuses it.
    for (const char* size : {"9223372036854771712", "10376293541461622784"}) {
        const ProgramResult tooLarge = resize(size);
        EXPECT_EQ(tooLarge.exitStatus, ExitRefused) << size << ": " << tooLarge.messages;
        EXPECT_NE(tooLarge.messages.find("too large"), std::string::npos) << tooLarge.messages;
    }
    {
        // Even a shared lock, as a reader would hold, must stop a resize, because the sizes would
        // change under that reader.
        const ContainerLock held = ContainerLock::Take(made.path, LockMode::Shared, "a test");
        EXPECT_EQ(resize("256K").exitStatus, ExitInUse);
    }
    // Resizing is for format 2; the refusal has to name the command that gets the container there.
    const UnlockedContainer old = MakeFormatOne("old.img", 64 << 10);
    const ProgramResult formatOne = Korvane(
        {"resize", old.path, "--size", "128K", "--passphrase-env", PassphraseVariable});
    EXPECT_EQ(formatOne.exitStatus, ExitRefused);
    EXPECT_NE(formatOne.messages.find("korvane upgrade"), std::string::npos) << formatOne.messages;
}

TEST_F(KeySlotTest, CheckNamesEachDamageWithTheStatusesOfAFileSystemCheck)
{
    const UnlockedContainer made = Make("disk.img", 64 << 10);
    const Bytes original = ReadHostFile(made.path);
    ::setenv("KORVANE_TEST_WRONG", "not it", 1);
    struct Case {
        const char* what;
        void (*damage)(Bytes&);
        std::vector<std::string> options;
        // 0 stands for a sound container, 2 for damage that leaves one good header copy, a short
        // file included, and 3 for no usable copy. A wrong secret has its own status, so it is not
        // mistaken for damage.
        int status;
        const char* finding;
    };
    const Case cases[] = {
        {"a sound container, every sector read",
         [](Bytes&) {},
         {"--read", "--passphrase-env", PassphraseVariable},
         0,
         "every sector"},
        {"a damaged second copy",
         [](Bytes& f) { f[ContainerHeader::SecondCopyOffset + 20] ^= 1; },
         {},
         2,
         "second copy:    damaged"},
        {"a damaged first copy", [](Bytes& f) { f[20] ^= 1; }, {}, 2, "first copy:     damaged"},
        {"both copies damaged",
         [](Bytes& f) { f[20] ^= 1, f[ContainerHeader::SecondCopyOffset + 20] ^= 1; },
         {},
         3,
         "no header copy is sound"},
        {"a truncated file", [](Bytes& f) { f.resize(f.size() - 512); }, {}, 2, "truncated"},
        {"a wrong secret", [](Bytes&) {}, {"--passphrase-env", "KORVANE_TEST_WRONG"}, ExitWrongKey, "opens none"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case damages a fresh copy of the original, so the findings do not add up from one
        // case to the next.
        Bytes file = original;
        c.damage(file);
        WriteHostFile(made.path, file);
        std::vector<std::string> arguments = {"check", made.path};
        arguments.insert(arguments.end(), c.options.begin(), c.options.end());
        const ProgramResult result = Korvane(arguments);
        EXPECT_EQ(result.exitStatus, c.status) << result.output << result.messages;
        // Some findings are part of the report and others are error messages, so both streams are
        // searched.
        EXPECT_NE((result.output + result.messages).find(c.finding), std::string::npos)
            << result.output << result.messages;
    }
    ::unsetenv("KORVANE_TEST_WRONG");

    // A copy edited by hand, its digest made good: not authentic.
    WriteHostFile(made.path, original);
    // Read from the restored original, so the edit below is the one difference between the two
    // copies.
    ContainerHeader edited = ReadContainerHeader(made.path);
    edited.cipherType = CipherTypeStream;
    Bytes file = ReadHostFile(made.path);
    const ContainerHeader::Copy copy = edited.EncodeCopy();
    // The first copy stays as it was. It lets the secret open the container, and the second copy
    // can then be checked with the key that this gives.
    std::copy(copy.begin(), copy.end(), file.begin() + ContainerHeader::SecondCopyOffset);
    WriteHostFile(made.path, file);
    // The digest of the edited copy is good, so the difference can be told only with a secret;
    // without one there is no key for the authentication.
    const ProgramResult result = Korvane({"check", made.path, "--passphrase-env", PassphraseVariable});
    EXPECT_EQ(result.exitStatus, 2) << result.output << result.messages;
    EXPECT_NE(result.output.find("second copy:    NOT authentic"), std::string::npos) << result.output;
    EXPECT_NE(result.output.find("copies:"), std::string::npos) << result.output;
}

} // namespace
} // namespace test
