// sshd's AuthorizedKeysCommand: the line it gets for a key the callers data knows.
#include <gtest/gtest.h>

#include <string>

#include "cli/nodes.h"
#include "support/fakes.h"

namespace vormica::cli {
namespace {

// The base row must yield the line; the rows after it change the account, the type, the base64
// part or the store, and each must yield nothing.
TEST(SshKeys, OnlyAKnownKeyOfTheKeyAccountGetsALine) {
  testing::FakeCallerStore store;
  CallerRecord r;
  r.name = "Mary O'Neil";
  // Type and base64 are stored as one string with a space between. The row that passes this whole
  // string as the type, with "x" as the base64, checks that the fields are not matched by gluing
  // or prefix.
  r.keys = {"ssh-ed25519 AAAAC3Known"};
  store.callers.emplace(caller_key(r.name), r);
  struct Case {
    // A pointer, so that the last row can pass no store at all.
    CallerStore* store;
    std::string user, type, base64, line;
  } cases[] = {
      {&store, "vormica-key", "ssh-ed25519", "AAAAC3Known",
       "restrict,pty ssh-ed25519 AAAAC3Known\n"},
      {&store, "root", "ssh-ed25519", "AAAAC3Known", ""},         // another account
      {&store, "vormica-key", "ssh-rsa", "AAAAC3Known", ""},      // another type
      {&store, "vormica-key", "ssh-ed25519", "AAAAC3Other", ""},  // unknown
      {&store, "vormica-key", "ssh-ed25519", "AAAAC3Known\nssh-rsa", ""},
      {&store, "vormica-key", "ssh-ed25519 AAAAC3Known", "x", ""},
      {&store, "vormica-key", "", "", ""},
      {nullptr, "vormica-key", "ssh-ed25519", "AAAAC3Known", ""},  // no store
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.user + " " + c.type + " " + c.base64);
    EXPECT_EQ(ssh_keys_line(c.store, "vormica-key", c.user, c.type, c.base64), c.line);
  }
}

}  // namespace
}  // namespace vormica::cli
