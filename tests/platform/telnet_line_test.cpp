// Telnet on the caller's line, over an in-memory line that records the wire.
#include <gtest/gtest.h>

#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "platform/telnet_line.h"

namespace {

using vormica::Line;

// The wire: chunks the client sends, read one per read_some, and every byte written.
struct Wire {
  std::deque<std::string> from_client;
  std::string to_client;
  size_t takes = std::string::npos;  // wire bytes taken per write
  bool carrier = true;
  int dtr_sets = 0;
};

class WireLine : public Line {
 public:
  explicit WireLine(Wire& w) : w_(w) {}
  int wait_fd() const override { return 42; }
  size_t read_some(char* buf, size_t n) override {
    if (w_.from_client.empty()) return 0;
    std::string& c = w_.from_client.front();
    size_t k = std::min(n, c.size());
    c.copy(buf, k);
    c.erase(0, k);
    if (c.empty()) w_.from_client.pop_front();
    return k;
  }
  size_t write_some(std::string_view b) override {
    size_t k = std::min(b.size(), w_.takes);
    w_.to_client.append(b.substr(0, k));
    return k;
  }
  int write_fd() const override { return 43; }
  bool carrier() override { return w_.carrier; }
  void set_dtr(bool) override { ++w_.dtr_sets; }

 private:
  Wire& w_;
};

const std::string IAC = "\xff", WILL = "\xfb", WONT = "\xfc", DO = "\xfd", DONT = "\xfe",
                  SB = "\xfa", SE = "\xf0";
const std::string ECHO_ = std::string(1, '\x01'), SGA = "\x03", NAWS = "\x1f", TTYPE = "\x18",
                  BINARY = std::string(1, '\0');

class Telnet : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!vormica::telnet_built_in()) GTEST_SKIP() << "built without libtelnet";
    line = vormica::make_telnet_line(std::make_unique<WireLine>(wire), true);
  }
  // A line that makes no offers, as on a board's socket.
  void quiet() {
    wire = Wire{};
    line = vormica::make_telnet_line(std::make_unique<WireLine>(wire), false);
  }
  // Feeds the chunks and returns what the door reads from them, with the bytes written back.
  std::string feed(const std::vector<std::string>& chunks, size_t buf_size = 4096) {
    for (auto& c : chunks) wire.from_client.push_back(c);
    std::string got;
    std::vector<char> buf(buf_size);
    while (!wire.from_client.empty()) got.append(buf.data(), line->read_some(buf.data(), buf.size()));
    return got;
  }
  std::string take_wire() {
    std::string w = wire.to_client;
    wire.to_client.clear();
    return w;
  }
  Wire wire;
  std::unique_ptr<Line> line;
};

TEST_F(Telnet, OffersEchoAndSuppressGoAheadAndAsksWindowSize) {
  EXPECT_EQ(take_wire(), IAC + WILL + ECHO_ + IAC + WILL + SGA + IAC + DO + NAWS);
}

// The client's NAWS reports are the line's window, each one counted; a report of the wrong
// length is dropped.
TEST_F(Telnet, WindowSizeReports) {
  take_wire();
  EXPECT_EQ(line->window().rows, 0);
  EXPECT_EQ(feed({"a" + IAC + WILL + NAWS + IAC + SB + NAWS + std::string("\0\x84\0\x32", 4) + IAC + SE + "b"}),
            "ab");
  EXPECT_EQ(take_wire(), "") << "DO NAWS was asked already";
  EXPECT_EQ(line->window().rows, 50);
  EXPECT_EQ(line->window().cols, 132);
  EXPECT_EQ(line->window_reports(), 1u);
  // Split across reads, and a resize.
  feed({IAC + SB + NAWS + std::string("\0", 1), std::string("\x50\0\x19", 3) + IAC, SE});
  EXPECT_EQ(line->window().rows, 25);
  EXPECT_EQ(line->window().cols, 80);
  EXPECT_EQ(line->window_reports(), 2u);
  feed({IAC + SB + NAWS + std::string("\0\x50", 2) + IAC + SE});
  EXPECT_EQ(line->window_reports(), 2u);
}

TEST_F(Telnet, NegotiationTakenOutAndAnswered) {
  take_wire();
  struct Case {
    const char* what;
    std::string from_client, answer;
  } cases[] = {
      {"DO ECHO agrees to the offer", IAC + DO + ECHO_, ""},
      {"DO SGA agrees to the offer", IAC + DO + SGA, ""},
      {"WILL SGA is accepted", IAC + WILL + SGA, IAC + DO + SGA},
      {"WILL NAWS agrees to the question", IAC + WILL + NAWS, ""},
      {"DO TTYPE is refused", IAC + DO + TTYPE, IAC + WONT + TTYPE},
      {"WILL BINARY is refused", IAC + WILL + BINARY, IAC + DONT + BINARY},
      {"DO BINARY is refused", IAC + DO + BINARY, IAC + WONT + BINARY},
      {"a subnegotiation is dropped", IAC + SB + NAWS + std::string("\0\x50\0\x18", 4) + IAC + SE, ""},
      {"commands are dropped", IAC + "\xf1" + IAC + "\xf6", ""},  // NOP, AYT
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(feed({"a" + c.from_client + "b"}), "ab");
    EXPECT_EQ(take_wire(), c.answer);
  }
}

// On a board's socket the board has negotiated already: the door sends nothing at the start,
// answers what the client asks as a telnet server must, and takes out and doubles IAC as on
// any telnet line.
TEST_F(Telnet, OnABoardsSocketNoOffersButAnswers) {
  quiet();
  EXPECT_EQ(take_wire(), "") << "no negotiation at the start";
  struct Case {
    const char* what;
    std::string from_client, answer;
  } cases[] = {
      {"DO ECHO is agreed to", IAC + DO + ECHO_, IAC + WILL + ECHO_},
      {"DO SGA is agreed to", IAC + DO + SGA, IAC + WILL + SGA},
      {"WILL SGA is accepted", IAC + WILL + SGA, IAC + DO + SGA},
      {"WILL ECHO is refused", IAC + WILL + ECHO_, IAC + DONT + ECHO_},
      {"WILL NAWS is accepted", IAC + WILL + NAWS, IAC + DO + NAWS},
      {"DO NAWS is refused", IAC + DO + NAWS, IAC + WONT + NAWS},
      {"DO TTYPE is refused", IAC + DO + TTYPE, IAC + WONT + TTYPE},
      {"a subnegotiation is dropped", IAC + SB + NAWS + std::string("\0\x50\0\x18", 4) + IAC + SE, ""},
      {"commands are dropped", IAC + "\xf1" + IAC + "\xf6", ""},
      {"IAC IAC is one 255", IAC + IAC, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::string got = feed({"a" + c.from_client + std::string("\r\0b", 3)});
    EXPECT_EQ(got, c.from_client == IAC + IAC ? "a\xff\rb" : "a\rb");
    EXPECT_EQ(take_wire(), c.answer);
  }
  EXPECT_EQ(line->write_some("J\xff" "hn"), 4u);
  EXPECT_EQ(take_wire(), "J\xff\xff" "hn");
}

TEST_F(Telnet, SequencesSplitAcrossReads) {
  take_wire();
  EXPECT_EQ(feed({"x" + IAC, WILL, TTYPE + "y"}), "xy");
  EXPECT_EQ(take_wire(), IAC + DONT + TTYPE);
  EXPECT_EQ(feed({"a" + IAC + SB + TTYPE, std::string("\0VT100", 6), IAC, SE + "b"}), "ab");
  EXPECT_EQ(feed({"1" + IAC, IAC + "2"}), "1\xff" "2");
}

TEST_F(Telnet, CallerLineEndsAndEscapedBytes) {
  struct Case {
    std::vector<std::string> chunks;
    std::string door_reads;
  } cases[] = {
      {{std::string("A\r\0B", 4)}, "A\rB"},
      {{"A\r\nB"}, "A\rB"},
      {{"A\rB"}, "A\rB"},
      {{"A\r", std::string("\0B", 2)}, "A\rB"},
      {{"A\r", "\nB"}, "A\rB"},
      {{"\r\r\n\n"}, "\r\r\n"},
      {{"\r" + IAC + IAC}, "\r\xff"},
      {{IAC + IAC + IAC + IAC}, "\xff\xff"},
      {{std::string("\0\x01\x7f\x80\xfe", 5)}, std::string("\0\x01\x7f\x80\xfe", 5)},
  };
  for (const auto& c : cases) {
    std::string got = feed(c.chunks);
    EXPECT_EQ(got, c.door_reads) << ::testing::PrintToString(c.chunks);
    feed({"."});  // no CR left pending for the next case
  }
}

TEST_F(Telnet, SmallReadsLoseNothing) {
  EXPECT_EQ(feed({"ab" + IAC + IAC + "cd\r\nef"}, 3), "ab\xff" "cd\ref");
}

TEST_F(Telnet, DoorOutputOnlyDoublesIac) {
  take_wire();
  std::string all;
  for (int b = 0; b < 256; ++b) all.push_back(static_cast<char>(b));
  EXPECT_EQ(line->write_some(all), all.size());
  std::string want = all.substr(0, 255) + IAC + IAC;
  EXPECT_EQ(take_wire(), want);
  EXPECT_EQ(line->write_some("J\xff" "hn\r\n"), 6u);
  EXPECT_EQ(take_wire(), "J\xff\xff" "hn\r\n");
}

TEST_F(Telnet, AFullWireTakesOnlyWhatWent) {
  take_wire();
  const std::string text = "ab\xff" "cd";  // on the wire: a b IAC IAC c d
  struct Case {
    size_t wire_takes, taken;
    std::string first_wire;
  } cases[] = {{0, 0, ""}, {2, 2, "ab"}, {3, 3, "ab\xff"}, {4, 3, "ab\xff\xff"}, {5, 4, "ab\xff\xff" "c"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.wire_takes);
    wire.takes = c.wire_takes;
    EXPECT_EQ(line->write_some(text), c.taken);
    EXPECT_EQ(take_wire(), c.first_wire);
    // The rest, once the wire takes again: half an IAC goes first, then the bytes not taken.
    wire.takes = std::string::npos;
    std::string_view rest = std::string_view(text).substr(c.taken);
    size_t more = line->write_some(rest);
    if (c.wire_takes == 3 && !rest.empty()) {
      EXPECT_EQ(more, rest.size());
    }
    EXPECT_EQ(c.first_wire + take_wire(), "ab\xff\xff" "cd");
  }
  EXPECT_EQ(line->write_fd(), 43);
}

TEST_F(Telnet, CarrierAndDtrAreTheLine) {
  EXPECT_EQ(line->wait_fd(), 42);
  EXPECT_TRUE(line->carrier());
  wire.carrier = false;
  EXPECT_FALSE(line->carrier());
  line->set_dtr(true);
  EXPECT_EQ(wire.dtr_sets, 1);
}

}  // namespace
