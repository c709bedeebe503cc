// A connected pair of local stream sockets: `ours` for the line under test, `peer` for the
// test playing the caller. A test that hangs the caller up closes `peer` and sets it to -1.
#pragma once

#include "tests/support/files.h"

#include <gtest/gtest.h>

#include <string>
#include <sys/socket.h>
#include <unistd.h>

namespace kel::test {

struct SocketPair : ::testing::Test {
    int ours = -1, peer = -1;
    void SetUp() override {
        int sv[2];
        ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
        ours = sv[0];
        peer = sv[1];
    }
    void TearDown() override {
        if (peer >= 0) ::close(peer);
        ::close(ours);
    }
    // What the caller has been sent, read until nothing more comes for a tenth of a second.
    std::string peer_received() { return read_until_quiet(peer, 100, 100); }
};

} // namespace kel::test
