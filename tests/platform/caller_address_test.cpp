// Where a caller's connection comes from, and the places one address may hold among the nodes.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>

#include "base/failure.h"
#include "platform/linux_node_claims.h"
#include "platform/linux_peer.h"

namespace vormica {
namespace {

namespace fs = std::filesystem;

TEST(CallerAddress, NormalisedToOneForm) {
  struct C {
    const char* given;
    const char* kept;
  } cases[] = {
      {"192.0.2.7", "192.0.2.7"},
      {"::ffff:192.0.2.7", "192.0.2.7"},  // IPv4-mapped: one address, one limit
      {"[::FFFF:192.0.2.7]", "192.0.2.7"},
      {"2001:DB8:0:0::1", "2001:db8::1"},
      {"fe80::1%eth0", "fe80::1"},
      {"::1", "::1"},
      {"", ""},
      {"localhost", ""},
      {"192.0.2.7 5555", ""},
      {"../../etc/passwd", ""},
      {"1.2.3.4.5", ""},
  };
  for (const C& c : cases) EXPECT_EQ(normalise_address(c.given), c.kept) << c.given;
}

TEST(CallerAddress, FromTheEnvironmentInItsOrder) {
  // Standard input is no IP socket here (a test runner's is a pipe, a file or a terminal).
  ASSERT_EQ(socket_peer_address(0), "");
  EXPECT_EQ(caller_address("::ffff:127.0.0.5", "192.0.2.9 5555 10.0.0.1 22"), "127.0.0.5");
  EXPECT_EQ(caller_address("", "192.0.2.9 5555 10.0.0.1 22"), "192.0.2.9");
  EXPECT_EQ(caller_address("not an address", "also none"), "");
  EXPECT_EQ(caller_address("", ""), "");
}

// The peer of a TCP connection is its source address; a local socket or a pipe has none.
TEST(CallerAddress, PeerOfASocket) {
  int listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in at{};
  at.sin_family = AF_INET;
  at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&at), sizeof at), 0);
  ASSERT_EQ(listen(listener, 1), 0);
  socklen_t len = sizeof at;
  getsockname(listener, reinterpret_cast<sockaddr*>(&at), &len);
  int caller = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in from{};
  from.sin_family = AF_INET;
  inet_pton(AF_INET, "127.0.0.3", &from.sin_addr);
  ASSERT_EQ(bind(caller, reinterpret_cast<sockaddr*>(&from), sizeof from), 0);
  ASSERT_EQ(connect(caller, reinterpret_cast<sockaddr*>(&at), sizeof at), 0);
  int accepted = accept(listener, nullptr, nullptr);
  ASSERT_GE(accepted, 0);
  EXPECT_EQ(socket_peer_address(accepted), "127.0.0.3");
  close(accepted);
  close(caller);
  close(listener);

  int pair[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
  EXPECT_EQ(socket_peer_address(pair[0]), "");
  close(pair[0]);
  close(pair[1]);
  EXPECT_EQ(socket_peer_address(-1), "");
}

// Places are held for the life of their holder, a lock each, as node claims are.
TEST(AddressPlaces, HeldUntilTheirHolderGoes) {
  const fs::path old_dir = fs::current_path();
  char tmpl[] = "/tmp/vormica-places-XXXXXX";
  ASSERT_NE(mkdtemp(tmpl), nullptr);
  fs::current_path(tmpl);
  {
    auto a = std::make_unique<LinuxNodeClaims>();
    LinuxNodeClaims b, c, other;
    EXPECT_TRUE(a->claim_address("192.0.2.7", 2));
    EXPECT_TRUE(b.claim_address("192.0.2.7", 2));
    EXPECT_FALSE(c.claim_address("192.0.2.7", 2));
    EXPECT_TRUE(other.claim_address("2001:db8::1", 2));  // another address has places of its own
    a.reset();
    EXPECT_TRUE(c.claim_address("192.0.2.7", 2));
    EXPECT_TRUE(fs::exists(".vormica/addr-192.0.2.7-1.lock"));
    // Nothing but an address's characters reaches a file name.
    int code = 0;
    try {
      other.claim_address("../x", 2);
    } catch (const Failure& f) {
      code = f.code;
    }
    EXPECT_EQ(code, kBadFileName);
  }
  fs::current_path(old_dir);
  fs::remove_all(tmpl);
}

}  // namespace
}  // namespace vormica
