/*
 * Runs a child process whose three standard streams are temporary files. The input is written out
 * in full before the fork, and the outputs are read only after the child has ended. With files in
 * place of pipes, neither side can block on a full pipe, whatever the amount of data.
 */
#include "tests/support/run_program.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <stdexcept>

namespace test {

namespace {

// A temporary file, removed when it goes out of scope.
class TemporaryFile {
public:
    TemporaryFile()
    {
        const char* directory = std::getenv("TMPDIR");
        path_ = std::string(directory ? directory : "/tmp") + "/korvane-test-XXXXXX";
        // mkstemp writes the chosen name over the X characters, so path_ holds the real path
        // afterwards.
        fd_ = mkstemp(path_.data());
        if (fd_ < 0) {
            throw std::runtime_error("mkstemp failed");
        }
    }
    ~TemporaryFile()
    {
        close(fd_);
        unlink(path_.c_str());
    }
    // A copy would close the descriptor and unlink the path a second time.
    TemporaryFile(const TemporaryFile&) = delete;
    TemporaryFile& operator=(const TemporaryFile&) = delete;

    const std::string& Path() const { return path_; }

    std::string Contents() const
    {
        std::ifstream file(path_, std::ios::binary);
        return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
    }

private:
    std::string path_;
    int fd_;
};

} // namespace

ProgramResult RunProgram(const std::vector<std::string>& arguments, const Bytes& input)
{
    TemporaryFile in, out, err;
    {
        // The inner scope closes the stream, which flushes the input before the child opens the
        // file.
        std::ofstream file(in.Path(), std::ios::binary);
        file.write(reinterpret_cast<const char*>(input.data()), std::streamsize(input.size()));
    }
    std::vector<char*> argv;
    for (const std::string& argument : arguments) {
        // The pointers borrow from `arguments`, which outlives the exec; execvp finds the end of
        // the list by the null pointer added last.
        argv.push_back(const_cast<char*>(argument.c_str()));
    }
    argv.push_back(nullptr);

    const pid_t child = fork();
    if (child < 0) {
        throw std::runtime_error("fork failed");
    }
    if (child == 0) {
        const int fds[3] = {open(in.Path().c_str(), O_RDONLY), open(out.Path().c_str(), O_WRONLY),
                            open(err.Path().c_str(), O_WRONLY)};
        for (int i = 0; i < 3; ++i) {
            dup2(fds[i], i);
        }
        execvp(argv[0], argv.data());
        // Reached only when execvp fails. 127 is the shell's status for a command not found, and
        // _exit skips the exit handlers and stream buffers inherited from the parent.
        _exit(127);
    }
    int status = 0;
    waitpid(child, &status, 0);
    const std::string output = out.Contents();
    // The exit code has meaning only after a normal exit; a child killed by a signal gives -1.
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, Bytes(output.begin(), output.end()), err.Contents()};
}

} // namespace test
