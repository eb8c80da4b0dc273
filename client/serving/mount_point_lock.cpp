/*
 * Lets one holder at a time work on a directory, by an flock on a file made on demand and deleted
 * on release. Take opens the file, locks it and confirms with StillNamed that the path still leads
 * to it, or starts again. The text in the file only tells waiters whom they wait for; the flock
 * alone decides.
 */
#include "client/serving/mount_point_lock.h"

#include "client/error/client_error.h"
#include "client/serving/mount_state.h"

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>

namespace {

bool Lock(int fd, int how)
{
    // A signal handler can interrupt the wait, which is then resumed; after other errors errno is
    // left for Take to read.
    while (::flock(fd, how) != 0) {
        if (errno != EINTR) {
            return false;
        }
    }
    return true;
}

// Whether `fd` is still the file at `path`: a holder that let go removed
// it, and whoever waited on the removed file must take the new one.
bool StillNamed(int fd, const std::filesystem::path& path)
{
    struct stat open {
    }, named{};
    // Say A holds inode 10 while B waits on it. A unlinks it and lets go, and C makes and locks
    // inode 11. B now gets the lock on 10, and without this test B and C would both go on.
    return ::fstat(fd, &open) == 0 && ::lstat(path.c_str(), &named) == 0 && open.st_dev == named.st_dev &&
           open.st_ino == named.st_ino;
}

std::string HolderIn(int fd)
{
    char text[256] = {};
    const ssize_t got = ::pread(fd, text, sizeof text - 1, 0);
    // The file is empty between a holder's lock and its write, hence the general wording.
    return got > 0 ? std::string(text, static_cast<size_t>(got)) : "another korvane mount or umount";
}

} // namespace

MountPointLock MountPointLock::Take(const std::filesystem::path& directory, const std::string& holder,
                                    std::ostream& err)
{
    std::error_code failed;
    std::filesystem::create_directories(MountState::MountsFolder(), failed);
    std::filesystem::permissions(MountState::MountsFolder(), std::filesystem::perms::owner_all,
                                 std::filesystem::perm_options::replace, failed);
    const std::filesystem::path path = MountState::FolderFor(directory).string() + ".lock";
    // Kept outside the loop, so that retries repeat no note.
    bool told = false;
    while (true) {
        FileDescriptor file(::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
        if (!file.Valid()) {
            throw ClientError(ClientFault::Io,
                              "cannot lock " + directory.string() + " for korvane mount: " + std::strerror(errno));
        }
        // Trying without waiting first keeps an uncontended lock silent.
        if (!Lock(file.Get(), LOCK_EX | LOCK_NB)) {
            if (errno != EWOULDBLOCK) {
                throw ClientError(ClientFault::Io, "cannot lock " + path.string() + ": " + std::strerror(errno));
            }
            if (!told) {
                err << "note: waiting for " << HolderIn(file.Get()) << " to finish with " << directory.string() << "\n";
                told = true;
            }
            if (!Lock(file.Get(), LOCK_EX)) {
                throw ClientError(ClientFault::Io, "cannot lock " + path.string() + ": " + std::strerror(errno));
            }
        }
        if (!StillNamed(file.Get(), path)) {
            continue;
        }
        const std::string text = holder + " (pid " + std::to_string(::getpid()) + ")";
        // Truncating removes the tail of a longer earlier text. Failure costs only the note, as
        // the lock is already held.
        if (::ftruncate(file.Get(), 0) != 0 ||
            ::pwrite(file.Get(), text.data(), text.size(), 0) != static_cast<ssize_t>(text.size())) {
            err << "note: cannot write who holds " << path.string() << "\n";
        }
        return MountPointLock(std::move(file), path);
    }
}

MountPointLock::~MountPointLock()
{
    // This body runs before file_ is destroyed, so the name goes while the lock is still held.
    // Unlinking after release could remove the file of the next holder.
    if (file_.Valid()) {
        ::unlink(path_.c_str());
    }
}
