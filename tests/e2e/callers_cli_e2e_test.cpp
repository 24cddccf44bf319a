// `vormica callers` on the store: what it shows, exports and forgets of a caller, their keys,
// and the unlock.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>

#include "e2e/e2e_util.h"
#include "platform/linux_callers_store.h"

namespace vormica_e2e {
namespace {

namespace fs = std::filesystem;

std::string base64(const std::string& bytes) {
  static const char kAlphabet[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  size_t i = 0;
  for (; i + 2 < bytes.size(); i += 3) {
    uint32_t v = uint32_t(uint8_t(bytes[i])) << 16 | uint32_t(uint8_t(bytes[i + 1])) << 8 |
                 uint8_t(bytes[i + 2]);
    for (int s = 18; s >= 0; s -= 6) out += kAlphabet[(v >> s) & 63];
  }
  if (i + 1 == bytes.size()) {
    uint32_t v = uint32_t(uint8_t(bytes[i])) << 16;
    out += kAlphabet[(v >> 18) & 63];
    out += kAlphabet[(v >> 12) & 63];
    out += "==";
  } else if (i + 2 == bytes.size()) {
    uint32_t v = uint32_t(uint8_t(bytes[i])) << 16 | uint32_t(uint8_t(bytes[i + 1])) << 8;
    for (int s = 18; s >= 6; s -= 6) out += kAlphabet[(v >> s) & 63];
    out += "=";
  }
  return out;
}

// An ed25519 public key as OpenSSH writes it: "type base64", the blob naming its type.
std::string ed25519_key(char fill, const std::string& type_inside = "ssh-ed25519") {
  std::string blob = std::string("\0\0\0", 3) + char(type_inside.size()) + type_inside +
                     std::string("\0\0\0\x20", 4) + std::string(32, fill);
  return "ssh-ed25519 " + base64(blob);
}

// A profile block as the door stores it.
std::string sample_block(const std::string& first, const std::string& last) {
  const char* body[] = {
      "\r",
      "Sex = Female with an Age group of 25 to 34 years",
      "I am Not Dominant and these are my interests ...",
      "\r",
      "Bondage        : I enjoy it          Spanking       : I don't enjoy it",
      "Whipping       : I enjoy it          Tattoo's       : I enjoy it",
      "Cross Dressing : I enjoy it          Leather        : I enjoy it",
      "Latex          : I enjoy it          Piercing       : I enjoy it",
      "Maid Service   : I enjoy it          Boots          : I enjoy it",
      "\r",
      "I will answer mail.",
      "I'm interested in people with Any kind of interests.",
      "I'm Single",
      "Sexual Preference : Heterosexual",
      " ",
  };
  std::string b = "Data Profile for " + first + " " + last + "\r\n";
  for (const char* l : body) b += std::string(l) + "\r\n";
  return b;
}

// The list's lines in sorted order (it streams the store in no set order), the heading first.
std::string sorted_list(const std::string& out) {
  std::vector<std::string> lines;
  for (size_t at = 0; at < out.size();) {
    size_t end = out.find('\n', at);
    lines.push_back(out.substr(at, end - at + 1));
    at = end == std::string::npos ? out.size() : end + 1;
  }
  if (lines.size() > 1) std::sort(lines.begin() + 1, lines.end());
  std::string joined;
  for (const std::string& l : lines) joined += l;
  return joined;
}

class CallersCli : public ::testing::Test {
 protected:
  // `vormica callers -C DIR args...`: status, standard output and error.
  struct Out {
    int status;
    std::string out, err;
  };
  Out callers(std::vector<std::string> args) {
    args.insert(args.begin(), {door_binary(), "callers", "-C", dir_.path()});
    Child c(args, "", environment_with({}));
    auto status = c.wait();
    return {status.value_or(-1), c.out(), c.err()};
  }
  // Registers records as the door would, in the scratch directory.
  void add(const vormica::CallerRecord& r) {
    fs::path here = fs::current_path();
    fs::current_path(dir_.path());
    {
      vormica::LinuxCallerStore store;
      ASSERT_TRUE(store.add(r));
    }
    fs::current_path(here);
  }
  static vormica::CallerRecord record(const std::string& name, const std::string& hash) {
    vormica::CallerRecord r;
    r.name = name;
    r.hash = hash;
    r.last_call = "1992-03-14";
    return r;
  }
  // Every file under the directory with its bytes.
  std::map<std::string, std::string> files() const {
    std::map<std::string, std::string> out;
    for (auto& e : fs::recursive_directory_iterator(dir_.path()))
      if (e.is_regular_file())
        out[fs::relative(e.path(), dir_.path()).string()] =
            *dir_.read(fs::relative(e.path(), dir_.path()).string());
    return out;
  }

  ScratchDir dir_;
};

TEST_F(CallersCli, ShowExportAndForgetCoverEverythingHeldOnACaller) {
  const std::string ann_key = ed25519_key('a');
  vormica::CallerRecord ann = record("Ann Lee", "$y$annshash");
  ann.keys = {ann_key};
  ann.failures = 2;
  ann.last_failure = 1700000000;
  add(ann);
  add(record("Max Lee", "$y$maxshash"));
  const std::string max_block = sample_block("Max", "Lee");
  const std::string other = "a line of someone's own\r\n";
  dir_.write("LEE.DAT",
             sample_block("Ann", "Lee") + max_block + other + sample_block("Ann", "Lee"));
  const std::string max_line =
      "2027-01-04T01:00:00+00:00 node=2 caller=\"Max Lee\" drop=\"sign-in\" ended=D status=0\n";
  auto ann_line = [](const std::string& as, int minute) {
    return "2027-01-04T01:0" + std::to_string(minute) + ":00+00:00 node=1 caller=\"" + as +
           "\" drop=\"sign-in\" ended=D status=0\n";
  };
  dir_.write("vormica.log", ann_line("Ann Lee", 1) + max_line + ann_line("ANN LEE", 2));
  dir_.write("vormica.log.1", ann_line("Ann Lee", 0));
  dir_.write("vormica.callers.taken-over",
             "Ann Lee\t$y$oldann\t1991-01-01\nBo\t$y$bo\t1991-01-02\n");
  fs::permissions(dir_.file("vormica.callers.taken-over"),
                  fs::perms::owner_read | fs::perms::owner_write);

  Out show = callers({"--show", "ann", "lee"});
  EXPECT_EQ(show.status, 0) << show.err;
  for (const char* has :
       {"Caller: Ann Lee\n", "a password is set", "Wrong passwords since the last right one: 2",
        "Keys: 1\n", "Profile blocks in LEE.DAT: 2\n", "Sex = Female", "Call log lines: 3\n",
        "vormica.log.1: ", "in vormica.callers.taken-over"})
    EXPECT_NE(show.out.find(has), std::string::npos) << has << "\n" << show.out;
  EXPECT_NE(show.out.find(ann_key), std::string::npos);
  EXPECT_EQ(show.out.find("$y$"), std::string::npos) << show.out;
  EXPECT_EQ(show.out.find("Max"), std::string::npos) << show.out;

  Out exported = callers({"--export", "Ann Lee"});
  EXPECT_EQ(exported.status, 0);
  EXPECT_EQ(exported.out.rfind(
                "{\"name\":\"Ann Lee\",\"signin\":{\"registered\":true,\"password_set\":true,", 0),
            0u)
      << exported.out;
  EXPECT_NE(exported.out.find("\"keys\":[\"" + ann_key + "\"]"), std::string::npos);
  EXPECT_NE(exported.out.find("\"profile_blocks\":[\"Data Profile for Ann Lee\\u000d\\u000a"),
            std::string::npos);
  EXPECT_NE(exported.out.find("{\"file\":\"vormica.log.1\",\"line\":"), std::string::npos);
  EXPECT_EQ(exported.out.find("$y$"), std::string::npos);
  EXPECT_EQ(exported.out.back(), '\n');

  auto before = files();
  Out forgot = callers({"--forget", "ANN", "lee"});
  EXPECT_EQ(forgot.status, 0) << forgot.err;
  EXPECT_EQ(forgot.out,
            "Forgot Ann Lee: the sign-in record and 1 key, 2 profile blocks from LEE.DAT, the name "
            "in 2 lines of vormica.log, the name in 1 line of vormica.log.1 and their line of "
            "vormica.callers.taken-over.\n");
  // No trace of Ann anywhere; everyone else's as it was.
  auto after = files();
  for (auto& [name, bytes] : after) {
    std::string upper = bytes;
    for (char& c : upper) c = static_cast<char>(toupper(static_cast<unsigned char>(c)));
    EXPECT_EQ(upper.find("ANN LEE"), std::string::npos) << name;
    EXPECT_EQ(upper.find("ANN%20LEE"), std::string::npos) << name;
    EXPECT_EQ(name.find("ANN"), std::string::npos) << name;
    EXPECT_EQ(bytes.find(ann_key.substr(12)), std::string::npos) << name;
    EXPECT_EQ(bytes.find("annshash"), std::string::npos) << name;
    EXPECT_EQ(bytes.find("oldann"), std::string::npos) << name;
  }
  EXPECT_EQ(after["LEE.DAT"], max_block + other);
  EXPECT_EQ(after["vormica.log"],
            ann_line("(forgotten)", 1) + max_line + ann_line("(forgotten)", 2));
  EXPECT_EQ(after["vormica.log.1"], ann_line("(forgotten)", 0));
  EXPECT_EQ(after["vormica.callers.taken-over"], "Bo\t$y$bo\t1991-01-02\n");
  const std::string max_record = "vormica.callers.d/names/MAX LEE";
  EXPECT_EQ(after[max_record], before[max_record]);
  for (auto& [name, bytes] : before)
    if (after.count(name) && name != "LEE.DAT" && name.rfind("vormica.log", 0) != 0 &&
        name != "vormica.callers.taken-over") {
      EXPECT_EQ(after[name], bytes) << name;
    }

  EXPECT_EQ(callers({"--show", "Ann Lee"}).status, 1);
  EXPECT_EQ(callers({"--forget", "Ann Lee"}).status, 1);
  EXPECT_EQ(callers({"--show", "Max Lee"}).status, 0);
}

// The first use of the store takes the first format over and says so on standard error and in
// the call log, once.
TEST_F(CallersCli, TheFirstUseTakesTheFirstFormatOverAndSaysSo) {
  dir_.write("vormica.callers", "Ann Lee\t$y$a\t1992-01-01\nBo\t$y$b\t1992-01-02\n");
  fs::permissions(dir_.file("vormica.callers"), fs::perms::owner_read | fs::perms::owner_write);
  dir_.write("vormica.log", "an earlier line\n");
  const std::string said =
      "callers: took over vormica.callers: 2 callers put in vormica.callers.d; the file is kept "
      "as vormica.callers.taken-over";
  Out first = callers({});
  EXPECT_EQ(first.status, 0) << first.err;
  EXPECT_EQ(sorted_list(first.out), "Last call   Name\n1992-01-01  Ann Lee\n1992-01-02  Bo\n");
  EXPECT_EQ(first.err, "vormica: " + said + "\n");
  std::string log = dir_.read("vormica.log").value_or("");
  ASSERT_EQ(log.rfind("an earlier line\n", 0), 0u);
  EXPECT_EQ(log.substr(log.find('\n') + 1).substr(25), " " + said + "\n") << log;
  EXPECT_FALSE(dir_.read("vormica.callers"));
  EXPECT_TRUE(dir_.read("vormica.callers.taken-over"));
  Out again = callers({});
  EXPECT_EQ(again.err, "");
  EXPECT_EQ(again.out, first.out);
}

TEST_F(CallersCli, KeysAreTakenOnlyFromAPublicKeyFileAndUnlockClearsTheCount) {
  vormica::CallerRecord ann = record("Ann Lee", "$y$a");
  ann.failures = 5;
  ann.last_failure = 1700000000;
  ann.locked_until = 4000000000;
  add(ann);
  add(record("Bo", "$y$b"));
  const std::string key = ed25519_key('k');
  ScratchDir keys;
  keys.write("ann.pub", "# made for Ann\n" + key + " ann@home\n");
  keys.write("other.pub", ed25519_key('o') + "\n");

  Out listed = callers({});
  EXPECT_NE(listed.out.find("1992-03-14  Ann Lee  (locked until 2096-10-02 07:06 UTC)\n"),
            std::string::npos)
      << listed.out;
  EXPECT_NE(listed.out.find("1992-03-14  Bo\n"), std::string::npos) << listed.out;

  struct Refused {
    const char* what;
    std::string text;
  } refused[] = {
      {"a private key",
       "-----BEGIN OPENSSH PRIVATE KEY-----\nb3BlbnNzaC1rZXktdjEA\n-----END OPENSSH PRIVATE "
       "KEY-----\n"},
      {"two keys", key + "\n" + ed25519_key('z') + "\n"},
      {"options before the type", "from=\"10.0.0.1\" " + key + "\n"},
      {"no key", "\n# nothing\n"},
      {"not base64", "ssh-ed25519 AAAA$$$$\n"},
      {"another type inside", ed25519_key('k', "ssh-rsa") + "\n"},
      {"an unknown type", "ssh-foo " + base64("xyz") + "\n"},
  };
  for (const Refused& r : refused) {
    keys.write("bad.pub", r.text);
    Out o = callers({"--add-key", "Ann Lee", keys.file("bad.pub")});
    EXPECT_EQ(o.status, 4) << r.what;
    EXPECT_NE(o.err.find(keys.file("bad.pub") + ": "), std::string::npos) << r.what << o.err;
  }
  EXPECT_EQ(callers({"--add-key", "Ann Lee", keys.file("missing.pub")}).status, 4);
  EXPECT_EQ(callers({"--add-key", "Nobody Here", keys.file("ann.pub")}).status, 1);

  EXPECT_EQ(callers({"--add-key", "ann", "lee", keys.file("ann.pub")}).status, 0);
  EXPECT_EQ(callers({"--add-key", "Ann Lee", keys.file("ann.pub")}).out,
            "That key signs in Ann Lee already.\n");
  EXPECT_EQ(callers({"--add-key", "Bo", keys.file("ann.pub")}).status, 4);  // Ann's already
  EXPECT_EQ(callers({"--add-key", "Ann Lee", keys.file("other.pub")}).status, 0);
  // Stored as "type base64", without the comment.
  Out shown = callers({"--show", "Ann Lee"});
  EXPECT_NE(shown.out.find("Keys: 2\n  " + key + "\n"), std::string::npos) << shown.out;
  EXPECT_EQ(shown.out.find("ann@home"), std::string::npos);

  EXPECT_EQ(callers({"--remove-key", "Ann Lee", keys.file("ann.pub")}).out,
            "Removed 1 key of Ann Lee.\n");
  EXPECT_EQ(callers({"--remove-key", "Ann Lee", keys.file("ann.pub")}).status, 1);
  EXPECT_EQ(callers({"--remove-key", "Ann", "Lee"}).out, "Removed 1 key of Ann Lee.\n");
  EXPECT_EQ(callers({"--remove-key", "Ann Lee"}).status, 1);

  EXPECT_EQ(callers({"--unlock", "ann lee"}).out,
            "Unlocked Ann Lee: no wrong password counts against it now.\n");
  EXPECT_EQ(callers({"--unlock", "ann lee"}).out,
            "Ann Lee was not locked and had no wrong password against it.\n");
  EXPECT_EQ(sorted_list(callers({}).out),
            "Last call   Name\n1992-03-14  Ann Lee\n1992-03-14  Bo\n");
  EXPECT_NE(
      callers({"--show", "Ann Lee"}).out.find("Wrong passwords since the last right one: 0\n"),
      std::string::npos);
  EXPECT_EQ(callers({"--unlock", "Nobody"}).status, 1);

  for (auto args : std::vector<std::vector<std::string>>{
           {"--frob"}, {"--show"}, {"--add-key", "Ann"}, {"--remove"}, {"extra"}})
    EXPECT_EQ(callers(args).status, 2) << args[0];
}

}  // namespace
}  // namespace vormica_e2e
