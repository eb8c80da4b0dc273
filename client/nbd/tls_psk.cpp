/*
 * Turns a path into a checked key file and a private copy of the very bytes that were checked.
 * TakeOrMake judges the folder, creates the file or opens the one there, and does all further
 * checks and the read through that one descriptor. Refusals leave as a ClientError thrown by
 * Refuse. Copies of a TlsPskFile share one PrivateCopy, whose destructor deletes the copy's folder
 * unless HandOver was called.
 */
#include "client/nbd/tls_psk.h"

#include "client/container/file_descriptor.h"
#include "client/container/hex_text.h"
#include "client/container/run_folder.h"
#include "client/container/secret_bytes.h"
#include "client/error/client_error.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <openssl/rand.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr const char* NewUser = "korvane";
constexpr size_t NewKeyBytes = 32;
constexpr size_t LargestFile = 64 * 1024;

[[noreturn]] void Refuse(const std::filesystem::path& path, const std::string& why)
{
    throw ClientError(ClientFault::Usage, "the TLS key file " + path.string() + " " + why);
}

// Whoever may write the folder may put another key in the file's place.
void CheckFolder(const std::filesystem::path& path)
{
    const std::filesystem::path folder = path.parent_path();
    struct stat status {};
    if (::stat(folder.c_str(), &status) != 0 || !S_ISDIR(status.st_mode)) {
        Refuse(path, "is in no folder that can be found");
    }
    // 022 is the write bit of group and others: 0755 passes, 0775 does not, and neither does a
    // sticky 1777 folder such as /tmp.
    if ((status.st_uid != ::geteuid() && status.st_uid != 0) || (status.st_mode & 022) != 0) {
        Refuse(path, "is in " + folder.string() +
                         ", which other users may write to and so replace the key: keep it in a folder only you "
                         "can write (chmod go-w)");
    }
}

// A new file with a new random key line, open for reading it back.
FileDescriptor MakeNew(const std::filesystem::path& path)
{
    // O_EXCL makes the test for an existing file and the creation one step, so a key already there
    // is not overwritten.
    FileDescriptor file(::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600));
    if (!file.Valid()) {
        // The invalid descriptor tells TakeOrMake that the name is taken, and it then opens what
        // is there.
        if (errno == EEXIST) {
            return file;
        }
        Refuse(path, std::string("cannot be made: ") + std::strerror(errno));
    }
    SecretBytes key(NewKeyBytes);
    if (RAND_bytes(key.Data(), static_cast<int>(key.Size())) != 1) {
        ::unlink(path.c_str());
        Refuse(path, "cannot be made: no random bytes");
    }
    const std::string user = std::string(NewUser) + ":";
    // "korvane:" takes 8 bytes, the 32 key bytes 64 hex digits and the newline one, 73 in all.
    SecretBytes line(user.size() + 2 * key.Size() + 1);
    std::memcpy(line.Data(), user.data(), user.size());
    WriteHex(key.Data(), key.Size(), reinterpret_cast<char*>(line.Data() + user.size()));
    line.Data()[line.Size() - 1] = '\n';
    // The seek is needed because TakeOrMake reads the key back through this descriptor. On failure
    // the file is unlinked, or the next run would take the broken one for an existing key.
    if (::write(file.Get(), line.Data(), line.Size()) != static_cast<ssize_t>(line.Size()) ||
        ::fsync(file.Get()) != 0 || ::lseek(file.Get(), 0, SEEK_SET) != 0) {
        ::unlink(path.c_str());
        Refuse(path, "cannot be written");
    }
    return file;
}

// Every line "user:hex key" with a key of ShortestKey bytes at least; the
// user of the first.
std::string CheckLines(const std::filesystem::path& path, const uint8_t* begin, const uint8_t* end)
{
    std::string first;
    for (const uint8_t* line = begin; line < end;) {
        const uint8_t* lineEnd = std::find(line, end, '\n');
        const uint8_t* colon = std::find(line, lineEnd, ':');
        // Without a colon, colon equals lineEnd and the line fails. A blank line, an empty user,
        // an empty key or a carriage return before the newline fails too, and one bad line refuses
        // the whole file.
        const bool hex = colon != line && colon < lineEnd && lineEnd - colon > 1 &&
                         std::all_of(colon + 1, lineEnd, [](uint8_t c) { return std::isxdigit(c); });
        if (!hex || (lineEnd - colon - 1) % 2 != 0) {
            Refuse(path, "holds a line that is no \"user:hex key\"");
        }
        const std::string user(line, colon);
        // With ShortestKey at 16, 32 digits pass and 30 are refused here; 31 already failed the
        // even-count test.
        if (static_cast<size_t>(lineEnd - colon - 1) < 2 * TlsPskFile::ShortestKey) {
            Refuse(path, "holds a key shorter than " + std::to_string(TlsPskFile::ShortestKey) + " bytes (user " +
                             user + "): give at least " + std::to_string(2 * TlsPskFile::ShortestKey) + " hex digits");
        }
        // A user is never empty after the test above, so an empty first means that no line has
        // been taken yet.
        if (first.empty()) {
            first = user;
        }
        // After a last line without a newline this is end + 1, still within the buffer's bounds
        // because TakeOrMake refuses a read that fills it.
        line = lineEnd + 1;
    }
    if (first.empty()) {
        Refuse(path, "holds no \"user:hex key\" line");
    }
    return first;
}

// The folder of this user's copies: theirs alone, in a folder nobody else
// may write.
std::filesystem::path CopiesFolder(const std::filesystem::path& path)
{
    const std::filesystem::path folder = RunFolder("tls");
    std::error_code failed;
    std::filesystem::create_directories(folder, failed);
    struct stat own {
    }, parent{};
    // create_directories also succeeds on a folder already there, whatever its mode or owner, so
    // the mode is set and both are checked. lstat does not follow a link, so a link in the
    // folder's place fails S_ISDIR.
    if (failed || ::chmod(folder.c_str(), 0700) != 0 || ::lstat(folder.c_str(), &own) != 0 ||
        ::lstat(folder.parent_path().c_str(), &parent) != 0 || !S_ISDIR(own.st_mode) || own.st_uid != ::geteuid() ||
        (parent.st_uid != ::geteuid() && parent.st_uid != 0) || (parent.st_mode & 022) != 0) {
        Refuse(path, "cannot be copied for nbdkit: " + folder.string() + " is not a folder of yours alone");
    }
    return folder;
}

} // namespace

std::shared_ptr<TlsPskFile::PrivateCopy> TlsPskFile::CopyOf(const std::filesystem::path& path, const uint8_t* bytes,
                                                            size_t length)
{
    // mkdtemp replaces the X's in place and makes a new folder of mode 0700, so each copy has one
    // to itself.
    std::string pattern = (CopiesFolder(path) / "psk-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) {
        Refuse(path, std::string("cannot be copied for nbdkit: ") + std::strerror(errno));
    }
    auto copy = std::make_shared<PrivateCopy>();
    // Set before the open, so that the destructor can remove the new folder when Refuse throws
    // below.
    copy->file = std::filesystem::path(pattern) / "keys.psk";
    FileDescriptor file(::open(copy->file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600));
    if (!file.Valid() || ::write(file.Get(), bytes, length) != static_cast<ssize_t>(length) || !file.Close()) {
        Refuse(path, std::string("cannot be copied for nbdkit: ") + std::strerror(errno));
    }
    return copy;
}

TlsPskFile::PrivateCopy::~PrivateCopy()
{
    // The error code form keeps a failed removal from throwing out of the destructor.
    if (!handedOver) {
        std::error_code ignored;
        std::filesystem::remove_all(file.parent_path(), ignored);
    }
}

TlsPskFile TlsPskFile::TakeOrMake(const std::filesystem::path& given)
{
    // A bare name such as "keys.psk" has an empty parent path, which CheckFolder could not look
    // up; made absolute, its parent is the working directory.
    const std::filesystem::path path = std::filesystem::absolute(given);
    CheckFolder(path);
    FileDescriptor file = MakeNew(path);
    const bool made = file.Valid();
    if (!made) {
        // O_NONBLOCK keeps the open of a FIFO from waiting for a writer, so that the file type
        // test can refuse it. O_NOFOLLOW makes the open fail on a symbolic link.
        file = FileDescriptor(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK));
    }
    if (!file.Valid()) {
        Refuse(path, std::string("cannot be opened: ") + std::strerror(errno));
    }
    struct stat status {};
    if (::fstat(file.Get(), &status) != 0 || !S_ISREG(status.st_mode)) {
        Refuse(path, "is no regular file");
    }
    // 0600 and 0400 pass; 0640 is refused, as group may read it.
    if ((status.st_mode & 077) != 0 || status.st_uid != ::geteuid()) {
        Refuse(path, "must be yours and readable by you alone (chmod 600)");
    }
    SecretBytes text(LargestFile);
    const ssize_t got = ::read(file.Get(), text.Data(), text.Size());
    // A full buffer could mean that the text was cut off, so at most 65535 bytes are accepted.
    if (got <= 0 || static_cast<size_t>(got) == text.Size()) {
        Refuse(path, "holds no key line");
    }
    const std::string user = CheckLines(path, text.Data(), text.Data() + got);
    return TlsPskFile(path, user, made, CopyOf(path, text.Data(), static_cast<size_t>(got)));
}
