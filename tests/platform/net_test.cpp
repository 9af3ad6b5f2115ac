// The sockets of the call and the listener: set-up, the send that never
// raises SIGPIPE, the name look-up and this host's address. Loopback only.
#include "platform/net.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>

namespace {

TEST(NetTest, AListeningSocketTakesAConnectionAndItsText) {
  bool reuse = false;
  int server = OpenStreamSocket(&reuse);
  ASSERT_GE(server, 0);
  EXPECT_TRUE(reuse);
  EXPECT_NE(fcntl(server, F_GETFD) & FD_CLOEXEC, 0);
  int optval = 0;
  socklen_t optlen = sizeof optval;
  ASSERT_EQ(getsockopt(server, SOL_SOCKET, SO_REUSEADDR, &optval, &optlen), 0);
  EXPECT_NE(optval, 0);
  // Port 0 lets the kernel choose a free port, so no fixed number has to be free on the test
  // machine. BoundPort can give the real number only after this step.
  ASSERT_TRUE(BindAnyAddress(server, 0));
  ASSERT_TRUE(StartListening(server));
  ASSERT_TRUE(SetKeepAlive(server));
  ASSERT_TRUE(SetNonBlocking(server));
  EXPECT_NE(fcntl(server, F_GETFL) & O_NONBLOCK, 0);
  // getsockopt writes the option's size back through optlen, so the length is set again before it
  // is reused.
  optlen = sizeof optval;
  ASSERT_EQ(getsockopt(server, SOL_SOCKET, SO_KEEPALIVE, &optval, &optlen), 0);
  EXPECT_NE(optval, 0);
  const int port = BoundPort(server);
  ASSERT_GT(port, 0);

  // Nothing waits yet: the non-blocking accept returns at once.
  EXPECT_LT(accept(server, nullptr, nullptr), 0);

  int client = OpenStreamSocket(&reuse);
  ASSERT_GE(client, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<uint16_t>(port));
  ASSERT_EQ(ResolveHost("127.0.0.1", &address.sin_addr), 0);
  // The kernel completes the connection through the listen queue before accept is called, which is
  // why one thread can play both ends.
  ASSERT_EQ(connect(client, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  EXPECT_EQ(SendText(client, "ID=0\n"), 5);

  int peer = -1;
  // The listener is non-blocking, so accept is polled: up to 1000 tries about 1 ms apart, roughly
  // a second before the test gives up.
  for (int i = 0; i < 1000 && peer < 0; ++i) {
    peer = accept(server, nullptr, nullptr);
    if (peer < 0) usleep(1000);
  }
  ASSERT_GE(peer, 0);
  char got[16] = {};
  // MSG_WAITALL holds out for all five bytes even if they arrive in pieces. The zeroed 16-byte
  // buffer supplies the terminator that the string comparison needs.
  EXPECT_EQ(recv(peer, got, 5, MSG_WAITALL), 5);
  EXPECT_STREQ(got, "ID=0\n");
  close(peer);
  close(client);

  // A second listener on the same port is refused at the bind.
  int second = OpenStreamSocket(&reuse);
  ASSERT_GE(second, 0);
  // SO_REUSEADDR does not help here: server is still listening on the port, and Linux refuses a
  // second bind while that lasts. Closing server earlier would defeat the check.
  EXPECT_FALSE(BindAnyAddress(second, port));
  close(second);
  close(server);
}

// Failure is reported as -1, which lies outside the port range 0 to 65535.
TEST(NetTest, BoundPortOfAClosedSocketIsNone) { EXPECT_EQ(BoundPort(-1), -1); }

// A pipe end is a valid descriptor, so these calls fail for not being a socket. O_NONBLOCK works
// on pipes too, hence the bad descriptor -1 for SetNonBlocking.
TEST(NetTest, SetupOnANonSocketFails) {
  int pipefd[2];
  ASSERT_EQ(pipe(pipefd), 0);
  EXPECT_FALSE(SetKeepAlive(pipefd[0]));
  EXPECT_FALSE(BindAnyAddress(pipefd[0], 0));
  EXPECT_FALSE(StartListening(pipefd[0]));
  close(pipefd[0]);
  close(pipefd[1]);
  EXPECT_FALSE(SetNonBlocking(-1));
}

TEST(NetTest, ResolveHost) {
  in_addr addr{};
  EXPECT_EQ(ResolveHost("127.0.0.1", &addr), 0);
  EXPECT_EQ(ntohl(addr.s_addr), 0x7F000001u);
  // The broadcast address has the same bits as INADDR_NONE, the error value of inet_addr, yet it
  // must count as a success.
  EXPECT_EQ(ResolveHost("255.255.255.255", &addr), 0);
  EXPECT_EQ(addr.s_addr, 0xFFFFFFFFu);
  EXPECT_EQ(ResolveHost("localhost", &addr), 0);
  EXPECT_EQ(ntohl(addr.s_addr) >> 24, 127u);
  // The preset 5 shows that a failed look-up clears the address instead of leaving the old one.
  addr.s_addr = 5;
  EXPECT_EQ(ResolveHost("", &addr), 1);
  EXPECT_EQ(addr.s_addr, 0u);
  addr.s_addr = 5;
  EXPECT_EQ(ResolveHost(nullptr, &addr), 1);
  EXPECT_EQ(addr.s_addr, 0u);
  addr.s_addr = 5;
  EXPECT_EQ(ResolveHost("no-such-host.invalid", &addr), 1);
  EXPECT_EQ(addr.s_addr, 0u);
}

TEST(NetTest, SendTextToAClosedPeerDoesNotRaiseSigpipe) {
  int pair[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
  close(pair[1]);
  EXPECT_LT(SendText(pair[0], "END\n"), 0);  // EPIPE, and the test is still alive
  close(pair[0]);
}

TEST(NetTest, SendTextToAClosedTcpPeerDoesNotRaiseSigpipe) {
  bool reuse = false;
  int server = OpenStreamSocket(&reuse);
  ASSERT_GE(server, 0);
  ASSERT_TRUE(BindAnyAddress(server, 0));
  ASSERT_TRUE(StartListening(server));
  int client = OpenStreamSocket(&reuse);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<uint16_t>(BoundPort(server)));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(connect(client, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  int peer = accept(server, nullptr, nullptr);
  ASSERT_GE(peer, 0);
  close(peer);
  // The first send may still be taken; the peer's reset makes a later one fail.
  int result = 0;
  // Unlike the socket pair above, TCP needs time for the reset to come back, so the send is
  // repeated up to 100 times, 1 ms apart, until one fails.
  for (int i = 0; i < 100 && result >= 0; ++i) {
    result = SendText(client, "RESULT=1\n");
    if (result >= 0) usleep(1000);
  }
  EXPECT_LT(result, 0);
  close(client);
  close(server);
}

TEST(NetTest, LocalAddressComesFromTheInterfaces) {
  sockaddr_in given{};
  given.sin_addr.s_addr = htonl(0x0A000001);
  given.sin_port = htons(77);
  EXPECT_TRUE(FindLocalAddress(&given));
  EXPECT_EQ(ntohl(given.sin_addr.s_addr), 0x0A000001u);
  sockaddr_in found{};
  found.sin_port = htons(2020);
  const bool any = FindLocalAddress(&found);
  EXPECT_EQ(ntohs(found.sin_port), 2020);
  // A host with only loopback may find nothing, so either result passes as long as it agrees with
  // the address.
  EXPECT_EQ(any, found.sin_addr.s_addr != 0);
  if (found.sin_addr.s_addr != 0) {
    EXPECT_NE(ntohl(found.sin_addr.s_addr) >> 24, 127u);
  }
}

}  // namespace
