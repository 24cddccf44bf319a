// In-process figures: the sender's writes and bytes per output request, and the local screen
// model, over a line that counts what it is given.
#include <benchmark/benchmark.h>

#include <memory>
#include <string>

#include "door/door.h"
#include "base/screen.h"
#include "terminal/terminal.h"

namespace vormica {
namespace {

class CountingLine : public Line {
 public:
  size_t writes = 0, bytes = 0;
  std::string last;
  int wait_fd() const override { return -1; }
  size_t read_some(char*, size_t) override { return 0; }
  size_t write_some(std::string_view b) override {
    ++writes;
    bytes += b.size();
    last.assign(b);
    return b.size();
  }
  int write_fd() const override { return -1; }
  bool carrier() override { return true; }
  void set_dtr(bool) override {}
};

// A remote caller's door as the session opening leaves it: color on, the local screen kept.
struct RemoteDoor {
  CountingLine* line;
  std::unique_ptr<Door> d;
  explicit RemoteDoor(bool color) {
    Platform p;
    d = std::make_unique<Door>(p);
    init_session(d->term);
    Terminal& s = d->term;
    s.remote_line_feed = true;
    s.carriage_return = "\r";
    s.line_feed = "\n";
    s.ansi_reset = "\x1b[0m";
    s.snoop = -1;
    s.ansi_color = color;
    auto l = std::make_unique<CountingLine>();
    line = l.get();
    d->term.line = std::move(l);
  }
};

const char kText[] = "Select a Letter:";

void report(benchmark::State& state, const CountingLine& line, const std::string& expected) {
  double n = static_cast<double>(state.iterations());
  state.counters["writes_per_request"] = benchmark::Counter(line.writes / n);
  state.counters["line_bytes_per_request"] = benchmark::Counter(line.bytes / n);
  state.counters["request_bytes"] = benchmark::Counter(static_cast<double>(expected.size()));
  // Bytes on the line beyond the request's own color, position, text and line end.
  state.counters["bytes_added"] = benchmark::Counter(line.bytes / n - expected.size());
  if (line.last != expected) state.SkipWithError("the line got other bytes than the request's");
}

// A positioned color line: color, cursor, text, CR, reset, LF.
void BM_SenderPositionedColorLine(benchmark::State& state) {
  RemoteDoor r(true);
  Terminal& s = r.d->term;
  for (auto _ : state) {
    s.line_count = 0;
    show_line(r.d->term, kText, {.fg = 7, .bright = true, .row = 10, .col = 30});
  }
  report(state, *r.line, std::string("\x1b[37;40;1m\x1b[10;30H") + kText + "\r\x1b[0m\n");
}
BENCHMARK(BM_SenderPositionedColorLine);

// A prompt that keeps the cursor after it, in color.
void BM_SenderColorShow(benchmark::State& state) {
  RemoteDoor r(true);
  Terminal& s = r.d->term;
  for (auto _ : state) {
    show(r.d->term, kText, {.fg = 3});
  }
  report(state, *r.line, std::string("\x1b[33;40m") + kText + "\x1b[0m");
}
BENCHMARK(BM_SenderColorShow);

// A plain line without color.
void BM_SenderPlainLine(benchmark::State& state) {
  RemoteDoor r(false);
  Terminal& s = r.d->term;
  for (auto _ : state) {
    s.line_count = 0;
    show_line(r.d->term, kText);
  }
  report(state, *r.line, std::string(kText) + "\r\n");
}
BENCHMARK(BM_SenderPlainLine);

// A listing's line of CP437 letters and box drawing, to a caller on each character set: the
// CP437 line goes as it is; UTF-8 and US-ASCII are converted on the way to the line.
void BM_SenderLetterLine(benchmark::State& state) {
  RemoteDoor r(false);
  Terminal& s = r.d->term;
  s.charset = static_cast<Charset>(state.range(0));
  const std::string text = "\xc9\xcd\xcd Data Profile for J\x81rgen M\x81ller \xcd\xcd\xbb";
  std::string expected;
  append_for_caller(s.charset, text, expected);
  expected += "\r\n";
  for (auto _ : state) {
    s.line_count = 0;
    show_line(r.d->term, text);
  }
  report(state, *r.line, expected);
}
BENCHMARK(BM_SenderLetterLine)->Arg(0)->Arg(1)->Arg(2);

// The local screen model: an 80-column line and its line end, scrolling at the bottom.
void BM_ScreenModelLine(benchmark::State& state) {
  ScreenModel m;
  std::string line(79, 'x');
  for (auto _ : state) {
    m.write(line);
    m.line_end();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * 79);
}
BENCHMARK(BM_ScreenModelLine);

}  // namespace
}  // namespace vormica

BENCHMARK_MAIN();
