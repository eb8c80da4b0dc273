#include "client/cli/image_output.h"

#include "client/error/client_error.h"

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

ImageOutput::ImageOutput(const std::string& container, const std::string& path, bool force)
{
    if (path == "-") {
        if (::isatty(STDOUT_FILENO)) {
            throw ClientError(ClientFault::Usage, "standard output is a terminal: redirect it to a file");
        }
        descriptor_ = STDOUT_FILENO;
        return;
    }
    if (SameFile(container, path)) {
        throw ClientError(ClientFault::Usage, path + " is the container itself");
    }
    struct stat status {};
    if (::stat(path.c_str(), &status) == 0) {
        if (!force) {
            throw ClientError(ClientFault::Usage, path + " exists already (give --force to replace it)");
        }
        if (!S_ISREG(status.st_mode)) {
            device_ = FileDescriptor(::open(path.c_str(), O_WRONLY | O_CLOEXEC | O_NOCTTY));
            if (!device_.Valid()) {
                throw ClientError(ClientFault::Io, "cannot open " + path + ": " + std::strerror(errno));
            }
            descriptor_ = device_.Get();
            return;
        }
        // The file replaced may be a container another command uses.
        replaced_.emplace(ContainerLock::Take(path, LockMode::Exclusive, "korvane export --force"));
    }
    staged_.emplace(StagedFile::Begin(path, 0600));
    descriptor_ = staged_->Descriptor();
    replace_ = force;
}

void ImageOutput::Finish()
{
    if (staged_) {
        staged_->Publish(replace_);
    } else if (::fsync(descriptor_) != 0 && errno != EINVAL && errno != EROFS) {
        throw ClientError(ClientFault::Io, std::string("cannot write the image: ") + std::strerror(errno));
    }
}
