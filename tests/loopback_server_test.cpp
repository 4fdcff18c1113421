#include <gtest/gtest.h>

#include "platform/loopback_server.h"
#include "support/test_support.h"

namespace brackle {
namespace {

// Another program on the machine must not be able to take the browser's redirect, code and all.
TEST(LoopbackServer, ThePortIsTheListenersAlone) {
    testing::TcpSocket socket;
    platform::setExclusiveListenerOptions(socket.handle());
    EXPECT_FALSE(testing::portShareable(socket.handle()));

    platform::LoopbackServer server;
    ASSERT_GT(server.port(), 0);
    EXPECT_FALSE(testing::canBindLoopbackPort(server.port()));
}

}  // namespace
}  // namespace brackle
