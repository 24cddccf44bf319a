#include "platform/telnet_line.h"

#include <cstring>
#include <string>
#include <utility>

#include "base/failure.h"

#ifdef VORMICA_HAVE_TELNET
#include <libtelnet.h>
#endif

namespace vormica {

#ifdef VORMICA_HAVE_TELNET

namespace {

// The options the door takes part in; libtelnet refuses every other one itself.
const telnet_telopt_t kOptions[] = {
    {TELNET_TELOPT_ECHO, TELNET_WILL, TELNET_DONT},
    {TELNET_TELOPT_SGA, TELNET_WILL, TELNET_DO},
    {TELNET_TELOPT_NAWS, TELNET_WONT, TELNET_DO},  // the client's window size
    {-1, 0, 0},
};

class TelnetLine : public Line {
 public:
  TelnetLine(std::unique_ptr<Line> inner, bool offer) : inner_(std::move(inner)) {
    t_ = telnet_init(kOptions, &TelnetLine::on_event, 0, this);
    if (!t_) throw Failure(kOutOfMemory, "telnet");
    // Only a door that talks to the client directly starts the negotiation; behind a board,
    // the board has made it already (see make_telnet_line).
    if (offer) {
      telnet_negotiate(t_, TELNET_WILL, TELNET_TELOPT_ECHO);
      telnet_negotiate(t_, TELNET_WILL, TELNET_TELOPT_SGA);
      telnet_negotiate(t_, TELNET_DO, TELNET_TELOPT_NAWS);
      flush();
    }
  }
  ~TelnetLine() override { telnet_free(t_); }
  TelnetLine(const TelnetLine&) = delete;
  TelnetLine& operator=(const TelnetLine&) = delete;

  int wait_fd() const override { return inner_->wait_fd(); }
  bool hangup_wakes_wait() const override { return inner_->hangup_wakes_wait(); }

  size_t read_some(char* buf, size_t n) override {
    // What the caller meant never outnumbers the bytes that carried it, so taking at most n
    // bytes from the wire leaves nothing over for a later call.
    size_t raw = inner_->read_some(buf, n);
    if (raw == 0) return 0;
    data_.clear();
    telnet_recv(t_, buf, raw);
    flush();  // answers to the caller's negotiation
    std::memcpy(buf, data_.data(), data_.size());
    return data_.size();
  }

  // Takes the bytes whose telnet form the wire took now. Only IAC (255) is doubled, so the
  // count of bytes taken follows from the wire bytes written; half of a doubled IAC that
  // did not go is kept and goes first next time.
  size_t write_some(std::string_view bytes) override {
    if (!flush() || bytes.empty()) return 0;
    telnet_send(t_, bytes.data(), bytes.size());
    std::string out;
    out.swap(wire_);
    size_t wrote = inner_->write_some(out);
    size_t taken = 0, pos = 0;
    while (taken < bytes.size()) {
      size_t len = static_cast<unsigned char>(bytes[taken]) == 255 ? 2 : 1;
      if (pos + len > wrote) break;
      pos += len;
      ++taken;
    }
    if (pos < wrote) {  // the first half of a doubled IAC went
      wire_ = out.substr(wrote, pos + 2 - wrote);
      ++taken;
    }
    return taken;
  }

  int write_fd() const override { return inner_->write_fd(); }

  bool carrier() override { return inner_->carrier(); }
  void set_dtr(bool on) override { inner_->set_dtr(on); }

  // The client's last NAWS report, else what the line below knows.
  Window window() override {
    if (naws_reports_ > 0) return {naws_rows_, naws_cols_, Origin::kTelnetNaws};
    return inner_->window();
  }
  unsigned window_reports() const override { return naws_reports_; }

 private:
  // libtelnet calls back from inside C code, so nothing may throw there: its output is
  // gathered and written once the call has returned.
  static void on_event(telnet_t*, telnet_event_t* ev, void* self) {
    auto* line = static_cast<TelnetLine*>(self);
    switch (ev->type) {
      case TELNET_EV_DATA: line->take_data(ev->data.buffer, ev->data.size); break;
      case TELNET_EV_SEND: line->wire_.append(ev->data.buffer, ev->data.size); break;
      case TELNET_EV_SUBNEGOTIATION:
        if (ev->sub.telopt == TELNET_TELOPT_NAWS && ev->sub.size == 4) {
          auto b = [&](int i) { return static_cast<unsigned char>(ev->sub.buffer[i]); };
          line->naws_cols_ = b(0) << 8 | b(1);
          line->naws_rows_ = b(2) << 8 | b(3);
          ++line->naws_reports_;
        }
        break;
      default: break;  // negotiation is answered by libtelnet; commands and the rest are dropped
    }
  }

  // The caller's data: a NUL or LF right after a CR belongs to the CR.
  void take_data(const char* p, size_t n) {
    for (size_t i = 0; i < n; ++i) {
      char c = p[i];
      if (after_cr_) {
        after_cr_ = false;
        if (c == '\0' || c == '\n') continue;
      }
      data_.push_back(c);
      after_cr_ = c == '\r';
    }
  }

  // Writes what waits for the wire as far as it goes; true when nothing is left waiting.
  bool flush() {
    if (wire_.empty()) return true;
    size_t wrote = inner_->write_some(wire_);
    wire_.erase(0, wrote);
    return wire_.empty();
  }

  std::unique_ptr<Line> inner_;
  telnet_t* t_ = nullptr;
  std::string data_;  // the caller's bytes of the current read
  std::string wire_;  // bytes for the wire, not yet written
  bool after_cr_ = false;
  int naws_rows_ = 0, naws_cols_ = 0;
  unsigned naws_reports_ = 0;
};

}  // namespace

std::unique_ptr<Line> make_telnet_line(std::unique_ptr<Line> inner, bool offer) {
  return std::make_unique<TelnetLine>(std::move(inner), offer);
}

bool telnet_built_in() { return true; }

#else

std::unique_ptr<Line> make_telnet_line(std::unique_ptr<Line>, bool) {
  throw Failure(kDeviceUnavailable,
                "the board's line speaks telnet, and this door was built without telnet "
                "(build it with libtelnet-dev installed)");
}

bool telnet_built_in() { return false; }

#endif

}  // namespace vormica
