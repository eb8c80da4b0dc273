// korvane cipher: passes standard input through a disk cipher exactly as the
// driver stores or returns the bytes at a given offset of a virtual disk.
#include <cstdint>
#include <iostream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include <fcntl.h>

#include "client/cli/command.h"
#include "client/cli/command_failure.h"
#include "client/cli/number_argument.h"
#include "client/container/cipher_choice.h"
#include "client/container/file_io.h"
#include "client/container/hex_text.h"
#include "client/container/regular_file.h"
#include "korvane_cipher.h"

namespace {

// Size of the zero-filled key area handed to the cipher, and so the limit for both the key bytes
// and the stated key length.
constexpr size_t KeyAreaLength = 256;

// The transform runs in pieces so that each one fits the driver's 32-bit
// transfer length.
constexpr size_t PieceLength = size_t(1) << 20;

const CommandSpec& Spec()
{
    static const CommandSpec spec = {
        "cipher",
        "",
        "Reads standard input and writes it to standard output enciphered (--encrypt, as the disk stores it) or "
        "deciphered (--decrypt, as the disk returns it), as the data at byte offset BYTES of a virtual disk with "
        "this cipher.\n",
        {{"--type", 0, "NAME|N",
          "a cipher as create names it (aes256, aes192, aes128, sm4,\nstream, none: the key must have its "
          "length), or a\ndriver's type: 0 none, 1 keyed byte stream, 2 and 3\nAES-ECB, 4 SM4-ECB",
          true},
         {"--key", 0, "HEX",
          "the key bytes, at most 256; the key area is zero after them\n(on the command line "
          "other users can read it)"},
         {"--key-file", 0, "FILE",
          "the key bytes as hex digits in FILE, kept off the\ncommand line (a final "
          "newline is ignored)"},
         {"--key-length", 0, "L", "key length given to the cipher, 0 to 256 (default: the\nnumber of key bytes)"},
         {"--offset", 0, "BYTES",
          "offset of the data on the virtual disk (default 0); the\nbyte stream uses its low 32 bits; AES and SM4 "
          "need it and\nthe input length to be multiples of 16"},
         {"--encrypt", 0, nullptr, "encipher, as the disk stores the data"},
         {"--decrypt", 0, nullptr, "decipher, as the disk returns the data"}},
        {{{"--encrypt", "--decrypt"}, true}, {{"--key", "--key-file"}}},
        {{0, "on success"},
         {1, "when the output cannot be written"},
         {2, "for a usage error, a refused type or key, or misaligned data (nothing is written then)"}},
    };
    return spec;
}

struct Options {
    // Always set once ParseOptions returns, either from the name or from the number. KeyLength, by
    // contrast, stays empty when not given, and the number of key bytes then stands in for it.
    std::optional<uint64_t> Type;
    // Set when --type gave a name: the key length is the name's.
    const NamedCipher* Named = nullptr;
    std::vector<UCHAR> Key;
    std::optional<uint64_t> KeyLength;
    uint64_t Offset = 0;
    bool Encrypt = false;
};

// Two digits make a byte: "0aff" gives 0x0a and 0xff. An odd count is refused first, because
// halving the size would silently drop the last digit, as in "abc". A character that is no hex
// digit also gives nullopt.
std::optional<std::vector<UCHAR>> ParseHex(const std::string& text)
{
    if (text.size() % 2 != 0) {
        return std::nullopt;
    }
    std::vector<UCHAR> bytes(text.size() / 2);
    if (!ReadHex(text.data(), bytes.size(), bytes.data())) {
        return std::nullopt;
    }
    return bytes;
}

// The hex digits of a key file, without the newline an editor leaves.
std::string HexFileText(const std::string& path)
{
    const FileDescriptor file = OpenRegularFile(path, O_RDONLY, "key file", ClientFault::Usage);
    // 512 digits for 256 bytes, two characters for a CR LF ending, and one spare. If the read
    // fills even the spare, the file is too long; this way an oversized file is noticed without
    // being read whole.
    std::string text(2 * KeyAreaLength + 3, '\0');
    const long long got = ReadAt(file.Get(), reinterpret_cast<uint8_t*>(text.data()), text.size(), 0);
    if (got < 0 || size_t(got) == text.size()) {
        throw UsageError("--key-file " + path + " holds no key of at most 256 bytes in hex");
    }
    text.resize(size_t(got));
    // Removes every trailing CR and LF, not just one. Spaces and line breaks inside the text stay
    // and are left for ParseHex to judge.
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) {
        text.pop_back();
    }
    return text;
}

// The option's name and the expected text serve only the error message; the value itself is
// returned without any range check, which RunCipher does later.
uint64_t NumberOption(const std::string& option, const std::string& value, const char* expected)
{
    const auto number = ParseNumberArgument(value);
    if (!number) {
        throw UsageError(option + " needs " + expected + ", not \"" + value + "\"");
    }
    return *number;
}

Options ParseOptions(const OptionList& list)
{
    if (!list.operands.empty()) {
        throw UsageError("korvane cipher takes no operands: the data comes on standard input");
    }
    Options options;
    options.Encrypt = list.Has("--encrypt");
    const std::string type = *list.Value("--type");
    // A name is tried before a number. "aes128" sets both the type and Named, which later fixes
    // the key length; "2" leaves Named null, so the key length is the user's choice.
    if ((options.Named = FindCipher(type)) != nullptr) {
        options.Type = options.Named->choice.type;
    } else {
        options.Type = NumberOption("--type", type, ("a cipher name (" + CipherNameList() + ") or a number").c_str());
    }
    std::optional<std::string> key = list.Value("--key");
    // Either source yields hex text in the same variable, so one parse and one error message below
    // serve both.
    if (const std::optional<std::string> file = list.Value("--key-file")) {
        key = HexFileText(*file);
    }
    if (key) {
        const auto bytes = ParseHex(*key);
        if (!bytes) {
            throw UsageError(std::string(list.Has("--key") ? "--key" : "--key-file") +
                             " needs an even number of hex digits");
        }
        options.Key = *bytes;
    }
    if (const std::optional<std::string> length = list.Value("--key-length")) {
        options.KeyLength = NumberOption("--key-length", *length, "a number");
    }
    if (const std::optional<std::string> offset = list.Value("--offset")) {
        options.Offset = NumberOption("--offset", *offset, "a number");
    }
    return options;
}

// No key schedule outlives the command.
struct WipeOnExit {
    // A reference, so the guard must not outlive the context it wipes; RunCipher declares it after
    // the context, and it is therefore destroyed first.
    CipherContext& Context;
    ~WipeOnExit() { Context.Wipe(); }
};

// Options, key, type and alignment are all checked before the first byte goes out, so a refused
// request leaves standard output empty. Keep any new check above the write.
int RunCipher(const OptionList& list, CommandStreams& streams)
{
    CipherContext context{};
    // Placed before anything that can throw, so the context is wiped on each usage error as well
    // as on success.
    const WipeOnExit wipe{context};
    const Options options = ParseOptions(list);
    // This bound must come before the copy into keyArea, which has exactly this many bytes.
    if (options.Key.size() > KeyAreaLength) {
        throw UsageError("key over 256 bytes (" + std::to_string(options.Key.size()) + " given)");
    }
    // A name is stricter than a number: aes128 with a 24-byte key is refused here, although AES
    // itself would accept 24 bytes. A --key-length that merely repeats the name's length passes.
    if (options.Named) {
        const uint32_t named = options.Named->choice.keyLength;
        if (options.KeyLength && *options.KeyLength != named) {
            throw UsageError("--key-length " + std::to_string(*options.KeyLength) + " conflicts with --type " +
                             options.Named->name + ", whose key is " + std::to_string(named) + " bytes");
        }
        if (options.Key.size() != named) {
            throw UsageError(std::string(options.Named->name) + " takes a key of " + std::to_string(named) +
                             " bytes (" + std::to_string(options.Key.size()) + " given)");
        }
    }
    // The stated length may differ from the bytes given. With --type 2, a 16-byte key and
    // --key-length 32, the cipher gets the 16 bytes followed by 16 zeros from the key area.
    const uint64_t keyLength = options.KeyLength.value_or(options.Key.size());
    if (keyLength > KeyAreaLength) {
        throw UsageError("key length " + std::to_string(keyLength) + " is over 256 bytes");
    }
    // Checked before the cast to 32 bits, which would otherwise turn 4,294,967,298 into type 2 and
    // run the wrong cipher.
    if (*options.Type > 0xFFFFFFFF) {
        throw UsageError("cipher type " + std::to_string(*options.Type) + " refused");
    }
    UCHAR keyArea[KeyAreaLength] = {};
    std::copy(options.Key.begin(), options.Key.end(), keyArea);
    const ULONG type = ULONG(*options.Type);
    // Setup only says yes or no, so the reason is worked out from the type: a number above the
    // last known cipher is an unknown type, and for the rest the key length is blamed.
    if (!context.Setup(type, keyArea, ULONG(keyLength))) {
        if (type > CipherTypeSm4) {
            throw UsageError("cipher type " + std::to_string(type) + " refused");
        }
        throw UsageError("key length " + std::to_string(keyLength) + " refused by cipher type " + std::to_string(type) +
                         (type == CipherTypeSm4 ? " (SM4 takes 16 bytes or more)" : " (AES takes 16, 24 or 32 bytes)"));
    }

    // The whole input is held in memory because its length must be known for the alignment check
    // before anything is written. The stream buffer iterators take the bytes as they are, without
    // skipping white space.
    std::vector<UCHAR> data{std::istreambuf_iterator<char>(streams.In), std::istreambuf_iterator<char>()};
    const ULONG unit = context.AlignmentUnit();
    // A unit of 0 means the cipher has no alignment rule, and testing it first also avoids a
    // division by zero. With a unit of 16, offset 512 passes and 520 is refused, as 520 % 16 is 8.
    if (unit != 0 && options.Offset % unit != 0) {
        throw UsageError("misaligned: offset " + std::to_string(options.Offset) + " is not a multiple of " +
                         std::to_string(unit));
    }
    if (unit != 0 && data.size() % unit != 0) {
        throw UsageError("misaligned: length " + std::to_string(data.size()) + " is not a multiple of " +
                         std::to_string(unit));
    }
    // Input of 2.5 MiB runs as 1, 1 and 0.5 MiB. A piece starts a whole number of MiB after the
    // checked offset, so each stays aligned, and so does the shorter last one. Empty input skips
    // the loop and ends in success.
    for (size_t done = 0; done < data.size(); done += PieceLength) {
        const ULONG length = ULONG(std::min(PieceLength, data.size() - done));
        // Keeps the low 32 bits of the position: 4 GiB + 16 becomes 16.
        const ULONG position = ULONG(options.Offset + done);
        UCHAR* piece = data.data() + done;
        if (options.Encrypt) {
            // Works in place: source and destination are the same memory, so no second buffer is
            // needed.
            context.Encrypt(piece, position, length, piece);
        } else {
            context.Decrypt(piece, position, length, piece);
        }
    }
    streams.Out.write(reinterpret_cast<const char*>(data.data()), std::streamsize(data.size()));
    // Flushed before the test, since a full disk or a closed pipe may show only when the buffered
    // bytes are really written.
    streams.Out.flush();
    if (!streams.Out) {
        streams.Err << "korvane cipher: cannot write standard output\n";
        return ExitFailure;
    }
    return ExitSuccess;
}

const CommandRegistration Registration({Spec, "encipher or decipher data as a virtual disk stores it", RunCipher});

} // namespace
