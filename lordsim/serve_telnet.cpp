// The telnet transport of `lordsim serve`: character mode with the server
// echoing, 8-bit data both ways when the client agrees, the window size, and
// the terminal type choosing the charset.
#include "lordsim/serve.h"

#include <cstddef>  // libtelnet.h uses size_t without including it
#include <cstdint>

#include <libtelnet.h>

namespace {
constexpr auto kTypeWait = std::chrono::seconds(2);  // for a client that never says its terminal type

const telnet_telopt_t kTelopts[] = {
    {TELNET_TELOPT_ECHO, TELNET_WILL, TELNET_DONT},
    {TELNET_TELOPT_SGA, TELNET_WILL, TELNET_DO},
    {TELNET_TELOPT_BINARY, TELNET_WILL, TELNET_DO},
    {TELNET_TELOPT_NAWS, TELNET_WONT, TELNET_DO},
    {TELNET_TELOPT_TTYPE, TELNET_WONT, TELNET_DO},
    {-1, 0, 0},
};

class TelnetLine : public CallerLine {
 public:
  explicit TelnetLine(Caller& caller) : caller_(caller), telnet_(telnet_init(kTelopts, OnEvent, 0, this)) {}
  ~TelnetLine() override { telnet_free(telnet_); }

  void Start() {
    telnet_negotiate(telnet_, TELNET_WILL, TELNET_TELOPT_ECHO);
    telnet_negotiate(telnet_, TELNET_WILL, TELNET_TELOPT_SGA);
    telnet_negotiate(telnet_, TELNET_DO, TELNET_TELOPT_SGA);
    telnet_negotiate(telnet_, TELNET_WILL, TELNET_TELOPT_BINARY);
    telnet_negotiate(telnet_, TELNET_DO, TELNET_TELOPT_BINARY);
    telnet_negotiate(telnet_, TELNET_DO, TELNET_TELOPT_NAWS);
    if (ServeSettings().charset == Charset::Auto) {
      // The welcome waits for the terminal type: a CP437 terminal gets raw CP437, any other UTF-8.
      telnet_negotiate(telnet_, TELNET_DO, TELNET_TELOPT_TTYPE);
      typeBy_ = ServeClock::now() + kTypeWait;
    } else {
      caller_.charset = ServeSettings().charset;
      Greet();
    }
  }

  void Received(Caller&, std::string_view raw) override {
    bool refused = !greeted_ && typeRefused_.Refused(raw);
    telnet_recv(telnet_, raw.data(), raw.size());
    if (refused) Greet();
  }

  // A bare CR is CR NUL on a line that is not binary; libtelnet doubles IAC.
  void Encode(Caller&, std::string_view text) override {
    std::string out;
    out.reserve(text.size() + 8);
    for (char c : text) {
      if (lastOutCr_ && c != '\n' && !binaryOut_) out += '\0';
      out += c;
      lastOutCr_ = c == '\r';
    }
    telnet_send(telnet_, out.data(), out.size());
  }

  void Tick(Caller&, ServeClock::time_point now) override {
    if (!greeted_ && now >= typeBy_) Greet();
  }

 private:
  Caller& caller_;
  telnet_t* telnet_;
  bool binaryOut_ = false;  // the caller agreed to take 8-bit data unchanged
  bool lastOutCr_ = false;
  bool greeted_ = false;    // the charset is settled
  TerminalTypes types_;
  RefusalWatch typeRefused_{TELNET_TELOPT_TTYPE};
  ServeClock::time_point typeBy_;

  void Greet() {
    if (greeted_) return;
    greeted_ = true;
    if (ServeSettings().charset == Charset::Auto) {
      caller_.charset = types_.Choice();
      ServeLog(caller_, "terminal types " + types_.Listed() + ": " + CharsetName(caller_.charset));
    }
    Welcome(caller_);
  }

  static void OnEvent(telnet_t*, telnet_event_t* ev, void* user) {
    TelnetLine& t = *static_cast<TelnetLine*>(user);
    switch (ev->type) {
      case TELNET_EV_SEND: t.caller_.toWire.append(ev->data.buffer, ev->data.size); break;
      case TELNET_EV_DATA: Keys(t.caller_, std::string_view(ev->data.buffer, ev->data.size)); break;
      case TELNET_EV_DO:
        if (ev->neg.telopt == TELNET_TELOPT_BINARY) t.binaryOut_ = true;
        break;
      case TELNET_EV_DONT:
        if (ev->neg.telopt == TELNET_TELOPT_BINARY) t.binaryOut_ = false;
        break;
      // The terminal's types, asked one after the other until the list comes round.
      case TELNET_EV_WILL:
        if (ev->neg.telopt == TELNET_TELOPT_TTYPE && !t.greeted_) telnet_ttype_send(t.telnet_);
        break;
      case TELNET_EV_WONT:
        if (ev->neg.telopt == TELNET_TELOPT_TTYPE) t.Greet();
        break;
      case TELNET_EV_TTYPE:
        if (ev->ttype.cmd != TELNET_TTYPE_IS || t.greeted_) break;
        if (t.types_.Take(ev->ttype.name ? ev->ttype.name : "")) {
          telnet_ttype_send(t.telnet_);
        } else {
          t.Greet();
        }
        break;
      case TELNET_EV_SUBNEGOTIATION:
        if (ev->sub.telopt == TELNET_TELOPT_NAWS && ev->sub.size == 4) {
          auto b = reinterpret_cast<const uint8_t*>(ev->sub.buffer);
          SetWindowSize(t.caller_, b[0] << 8 | b[1], b[2] << 8 | b[3]);
        }
        break;
      case TELNET_EV_ERROR: t.caller_.gone = true; break;
      default: break;
    }
  }
};
}  // namespace

void OpenTelnetLine(Caller& caller) {
  auto line = std::make_unique<TelnetLine>(caller);
  TelnetLine& t = *line;
  caller.line = std::move(line);
  if (TakeNode(caller)) t.Start();
}
