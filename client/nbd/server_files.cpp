/*
 * Ties the leftovers to this server before deleting them: Adopt records the socket's device and
 * inode, and Remove unlinks the path only while both still match. Adopt must run once the socket
 * exists, or Remove leaves it alone.
 */
#include "client/nbd/server_files.h"

#include <filesystem>
#include <fstream>

#include <sys/stat.h>
#include <unistd.h>

void ServerFiles::Adopt()
{
    struct stat status {};
    if (!socket_.empty() && ::lstat(socket_.c_str(), &status) == 0 && S_ISSOCK(status.st_mode)) {
        device_ = status.st_dev;
        inode_ = status.st_ino;
    }
}

void ServerFiles::Remove() const
{
    struct stat status {};
    // inode_ stays 0 when Adopt found no socket.
    if (inode_ != 0 && ::lstat(socket_.c_str(), &status) == 0 && status.st_dev == device_ && status.st_ino == inode_) {
        ::unlink(socket_.c_str());
    }
    pid_t named = 0;
    if (!pidFile_.empty() && std::ifstream(pidFile_) >> named && named == ::getpid()) {
        ::unlink(pidFile_.c_str());
    }
    // rmdir fails on a folder that still holds something, so nothing else is lost.
    if (!tlsPskCopy_.empty() && ::unlink(tlsPskCopy_.c_str()) == 0) {
        ::rmdir(std::filesystem::path(tlsPskCopy_).parent_path().c_str());
    }
}
