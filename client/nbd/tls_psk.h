// The pre-shared key that a TCP export requires of every client: a file of
// "user:hex key" lines, as nbdkit, libnbd and qemu read it, that only its
// owner may read, in a folder only its owner (or root) may write. The file
// is opened once and checked; nbdkit reads a copy of what was checked, in a
// private folder of this user's run folder, so a file put in the key
// file's place later changes nothing.
#pragma once

#include <filesystem>
#include <memory>
#include <string>

class TlsPskFile {
public:
    // The fewest key bytes a line may hold.
    static constexpr size_t ShortestKey = 16;

    // Takes the key file at `path`, or makes one with a new random key when
    // nothing is there. Throws ClientError (Usage) for a file that
    // others may read or replace, or that holds no key line or a short key.
    static TlsPskFile TakeOrMake(const std::filesystem::path& path);

    const std::filesystem::path& Path() const { return path_; }
    const std::string& User() const { return user_; }
    bool Made() const { return made_; }
    // The copy of the checked lines that nbdkit reads, removed with the
    // last TlsPskFile unless handed over.
    const std::filesystem::path& Copy() const { return copy_->file; }
    // A server that outlives this process removes the copy itself.
    void HandOver() const { copy_->handedOver = true; }

private:
    struct PrivateCopy {
        std::filesystem::path file;
        bool handedOver = false;
        ~PrivateCopy();
    };
    TlsPskFile(std::filesystem::path path, std::string user, bool made, std::shared_ptr<PrivateCopy> copy)
        : path_(std::move(path)), user_(std::move(user)), made_(made), copy_(std::move(copy))
    {
    }
    static std::shared_ptr<PrivateCopy> CopyOf(const std::filesystem::path& path, const uint8_t* bytes, size_t length);
    std::filesystem::path path_;
    std::string user_;
    bool made_;
    std::shared_ptr<PrivateCopy> copy_;
};
