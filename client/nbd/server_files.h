// The socket and the pid file of a server that runs on by itself: nbdkit
// leaves both behind when it ends, so the plugin removes them as it stops,
// each only while it is still this server's own (the socket it listened
// on, a pid file naming this process); and the private copy of its TLS
// keys, with the folder made for it.
#pragma once

#include <string>

#include <sys/types.h>

class ServerFiles {
public:
    void SetSocket(std::string path) { socket_ = std::move(path); }
    void SetPidFile(std::string path) { pidFile_ = std::move(path); }
    void SetTlsPskCopy(std::string path) { tlsPskCopy_ = std::move(path); }
    // Notes which socket is this server's, once it listens.
    void Adopt();
    void Remove() const;

private:
    std::string socket_;
    std::string pidFile_;
    std::string tlsPskCopy_;
    dev_t device_ = 0;
    ino_t inode_ = 0;
};
