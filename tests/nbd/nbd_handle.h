// A libnbd handle owned by the test, connected to a URI.
#pragma once

#include <libnbd.h>

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace test {

struct NbdHandleCloser {
    void operator()(nbd_handle* handle) const { nbd_close(handle); }
};
using NbdHandle = std::unique_ptr<nbd_handle, NbdHandleCloser>;

// Null, with a test failure, when the connection fails. Not strict: for a
// server that must cope with what a careless client sends.
inline NbdHandle ConnectNbd(const std::string& uri, bool strict = true)
{
    NbdHandle handle(nbd_create());
    if (handle == nullptr || (!strict && nbd_set_strict_mode(handle.get(), 0) == -1) ||
        nbd_connect_uri(handle.get(), uri.c_str()) == -1) {
        ADD_FAILURE() << "cannot connect: " << nbd_get_error();
        return nullptr;
    }
    return handle;
}

} // namespace test
