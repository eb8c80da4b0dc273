// An open Win32 handle, closed when its owner goes.
#pragma once

#include <utility>

#include <windows.h>

class SystemHandle {
public:
    SystemHandle() = default;
    explicit SystemHandle(HANDLE handle) : handle_(handle) {}
    ~SystemHandle() { Close(); }
    SystemHandle(SystemHandle&& other) noexcept : handle_(std::exchange(other.handle_, INVALID_HANDLE_VALUE)) {}
    SystemHandle& operator=(SystemHandle&& other) noexcept
    {
        if (this != &other) {
            Close();
            handle_ = std::exchange(other.handle_, INVALID_HANDLE_VALUE);
        }
        return *this;
    }
    SystemHandle(const SystemHandle&) = delete;
    SystemHandle& operator=(const SystemHandle&) = delete;

    HANDLE Get() const { return handle_; }
    bool Valid() const { return handle_ != INVALID_HANDLE_VALUE && handle_ != nullptr; }
    void Close()
    {
        if (Valid()) {
            CloseHandle(std::exchange(handle_, INVALID_HANDLE_VALUE));
        }
    }

private:
    HANDLE handle_ = INVALID_HANDLE_VALUE;
};
