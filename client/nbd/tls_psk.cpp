/*
 * Yields the path and user name of a pre-shared key file, and makes the file first when none is
 * there. TakeOrMake tries an exclusive create and then reads the file back in either case, so a
 * new file passes the same checks as one that was already there. Failures go through Refuse, which
 * throws with the path before the reason. The key and the file's text are held in SecretBytes, and
 * only the user name is copied out.
 */
#include "client/nbd/tls_psk.h"

#include "client/container/container_error.h"
#include "client/container/hex_text.h"
#include "client/container/secret_bytes.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <openssl/crypto.h>
#include <openssl/rand.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr const char* NewUser = "korvane";
constexpr size_t NewKeyBytes = 32;
constexpr size_t LargestFile = 64 * 1024;

[[noreturn]] void Refuse(const std::filesystem::path& path, const std::string& why)
{
    throw ContainerError(ContainerFault::Usage, "the TLS key file " + path.string() + " " + why);
}

bool MakeNew(const std::filesystem::path& path)
{
    // O_EXCL makes the test and the creation one step, so an existing key is never overwritten.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0 && errno == EEXIST) {
        return false;
    }
    if (fd < 0) {
        Refuse(path, std::string("cannot be made: ") + std::strerror(errno));
    }
    SecretBytes key(NewKeyBytes);
    if (RAND_bytes(key.Data(), static_cast<int>(key.Size())) != 1) {
        ::close(fd);
        ::unlink(path.c_str());
        Refuse(path, "cannot be made: no random bytes");
    }
    const std::string user = std::string(NewUser) + ":";
    // "korvane:" takes 8 bytes, the 32 key bytes make 64 digits, and the newline brings the line
    // to 73.
    SecretBytes line(user.size() + 2 * key.Size() + 1);
    std::memcpy(line.Data(), user.data(), user.size());
    WriteHex(key.Data(), key.Size(), reinterpret_cast<char*>(line.Data() + user.size()));
    line.Data()[line.Size() - 1] = '\n';
    const bool written = ::write(fd, line.Data(), line.Size()) == static_cast<ssize_t>(line.Size());
    if (::close(fd) != 0 || !written) {
        ::unlink(path.c_str());
        Refuse(path, "cannot be written");
    }
    return true;
}

// The user of the first line; the key itself is only checked for form.
std::string FirstUser(const std::filesystem::path& path)
{
    // O_NONBLOCK keeps the open from waiting on a named pipe, which the next check refuses.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
    if (fd < 0) {
        Refuse(path, std::string("cannot be opened: ") + std::strerror(errno));
    }
    struct stat status {};
    if (::fstat(fd, &status) != 0 || !S_ISREG(status.st_mode)) {
        ::close(fd);
        Refuse(path, "is no regular file");
    }
    if ((status.st_mode & 077) != 0 || status.st_uid != ::geteuid()) {
        ::close(fd);
        Refuse(path, "must be yours and readable by you alone (chmod 600)");
    }
    SecretBytes text(LargestFile);
    const ssize_t got = ::read(fd, text.Data(), text.Size());
    ::close(fd);
    // A full buffer means the file may go on past it, so 64 KiB or more is refused.
    if (got <= 0 || static_cast<size_t>(got) == text.Size()) {
        Refuse(path, "holds no key line");
    }
    const auto* begin = text.Data();
    const auto* end = begin + got;
    const auto* colon = std::find(begin, end, ':');
    const auto* lineEnd = std::find(begin, end, '\n');
    // Refuses an empty user, and a colon that is missing from the first line or comes only after
    // it.
    if (colon == begin || colon >= lineEnd) {
        Refuse(path, "holds no \"user:hex key\" line");
    }
    const bool hex = lineEnd - colon > 1 && std::all_of(colon + 1, lineEnd, [](uint8_t c) { return std::isxdigit(c); });
    if (!hex) {
        Refuse(path, "holds no \"user:hex key\" line");
    }
    return std::string(begin, colon);
}

} // namespace

TlsPskFile TlsPskFile::TakeOrMake(const std::filesystem::path& path)
{
    const bool made = MakeNew(path);
    return TlsPskFile(std::filesystem::absolute(path), FirstUser(path), made);
}
