// lordsim serve's web front: GET / gives the terminal page (lordsim/web,
// with xterm.js and the system's DejaVu Sans Mono), and the page's
// WebSocket is one more caller of the pool, on a node like a telnet call.
// The pool's listener accepts each connection and hands it to
// libwebsockets, which speaks HTTP and the WebSocket framing on it; the
// pool's loop waits on its sockets too.
#include <libwebsockets.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "lordsim/ascii.h"
#include "lordsim/files.h"
#include "lordsim/serve.h"
#include "lordsim/serve_log.h"

namespace {
// A message longer than this is refused (close 1009, the call ends): the
// page sends keys in pieces far shorter.
constexpr std::size_t kMostMessage = 16 * 1024;
constexpr std::size_t kFramePerWrite = 4096;  // the screen goes out in frames of at most this
constexpr int kMostConnections = 64;          // page fetches and WebSockets together
constexpr const char* kPlayPath = "/play";
// A WebSocket quiet this long is pinged; one that answers nothing for the
// second figure is a lost line and hung up.
constexpr uint16_t kPingAfter = 30, kLostAfter = 60;
constexpr int kCloseWait = 5;  // seconds for a close that the other side does not take
constexpr int kStopPasses = 20;  // of 50 ms, for the last close frames when serve stops

// What GET may fetch: the page's own files and the font, nothing else.
struct WebFile {
  const char* url;
  const char* name;  // in the page's directory; the font by its full path
  const char* type;
};
constexpr const char* kFont = "/usr/share/fonts/truetype/dejavu/DejaVuSansMono.ttf";
const WebFile kWebFiles[] = {
    {"/", "index.html", "text/html; charset=utf-8"},
    {"/terminal.js", "terminal.js", "text/javascript; charset=utf-8"},
    {"/xterm.js", "xterm.js", "text/javascript; charset=utf-8"},
    {"/xterm.css", "xterm.css", "text/css; charset=utf-8"},
    {"/DejaVuSansMono.ttf", kFont, "font/ttf"},
};

struct Web {
  lws_context* context = nullptr;
  lws_vhost* vhost = nullptr;
  std::string dir;           // the page's files
  std::map<int, short> fds;  // libwebsockets' sockets and what it waits for on each
  std::set<lws*> sockets;    // the WebSockets open, the pool's callers or not
  int connections = 0;
} web;

// The pool's caller for one connection handed to libwebsockets: a page
// fetch until the page's WebSocket opens on it, then a call on a node.
class WebLine : public CallerLine {
 public:
  explicit WebLine(Caller& caller) : caller_(caller) {}
  ~WebLine() override { Detach(); }

  // Once handed over, the socket is the library's, even when the handing
  // over fails (it closes the socket then).
  bool OwnsSocket() const override { return handedOver_; }
  void Received(Caller&, std::string_view) override {}  // libwebsockets reads the socket
  void Encode(Caller& caller, std::string_view text) override {
    if (open_) caller.toWire.append(text);
  }
  void Flush(Caller&) override {
    if (wsi_ && open_) lws_callback_on_writable(wsi_);
  }
  // The pool is done with the caller: a WebSocket gets a close frame (or is
  // cut once the close waits too long), a page fetch is cut.
  void Close(Caller& caller) override {
    caller.toWire.clear();
    lws* wsi = wsi_;
    Detach();
    if (wsi == nullptr) return;
    if (open_) {
      lws_set_timeout(wsi, PENDING_TIMEOUT_CLOSE_SEND, kCloseWait);
      lws_callback_on_writable(wsi);
    } else {
      lws_set_timeout(wsi, PENDING_TIMEOUT_CLOSE_SEND, LWS_TO_KILL_ASYNC);
    }
  }

  bool Adopt(int sock) {
    handedOver_ = true;
    lws_adopt_desc_t desc{};
    desc.vh = web.vhost;
    desc.type = static_cast<lws_adoption_type>(LWS_ADOPT_SOCKET | LWS_ADOPT_HTTP);
    desc.fd.sockfd = sock;
    wsi_ = lws_adopt_descriptor_vhost_via_info(&desc);
    if (wsi_ == nullptr) return false;
    lws_set_opaque_user_data(wsi_, this);
    ++web.connections;
    return true;
  }
  // libwebsockets has closed the socket.
  void Lost() {
    wsi_ = nullptr;
    --web.connections;
    if (open_) ServeLog(caller_, "the WebSocket closed");
    caller_.gone = true;
  }
  void Opened() {
    open_ = true;
    caller_.charset = Charset::Utf8;  // the page's terminal is UTF-8
    if (TakeNode(caller_)) Welcome(caller_);
    Flush(caller_);
  }
  void Message(std::string_view data, std::size_t remaining, bool final) {
    message_ += data.size();
    if (message_ + remaining > kMostMessage) {
      ServeLog(caller_, "a WebSocket message of more than " + std::to_string(kMostMessage) + " bytes; hanging up");
      lws_close_reason(wsi_, LWS_CLOSE_STATUS_MESSAGE_TOO_LARGE, nullptr, 0);
      caller_.gone = true;
      return;
    }
    if (final) message_ = 0;
    Keys(caller_, data);
    Flush(caller_);
  }
  // The screen, a frame a write; the rest when the socket takes more.
  int Writeable() {
    if (!caller_.toWire.empty()) {
      std::size_t size = std::min(caller_.toWire.size(), kFramePerWrite);
      std::vector<unsigned char> frame(LWS_PRE + size);
      std::memcpy(frame.data() + LWS_PRE, caller_.toWire.data(), size);
      if (lws_write(wsi_, frame.data() + LWS_PRE, size, LWS_WRITE_BINARY) < static_cast<int>(size)) return -1;
      caller_.toWire.erase(0, size);
    }
    if (!caller_.toWire.empty()) lws_callback_on_writable(wsi_);
    return 0;
  }
  Caller& caller() { return caller_; }

 private:
  Caller& caller_;
  lws* wsi_ = nullptr;
  bool handedOver_ = false;
  bool open_ = false;        // the WebSocket is open
  std::size_t message_ = 0;  // bytes so far of the message coming in

  void Detach() {
    if (wsi_ == nullptr) return;
    lws_set_opaque_user_data(wsi_, nullptr);
    wsi_ = nullptr;
    --web.connections;
  }
};

std::string Header(lws* wsi, lws_token_indexes token) {
  int length = lws_hdr_total_length(wsi, token);
  if (length <= 0 || length > 1024) return "";
  std::string value(static_cast<std::size_t>(length) + 1, '\0');
  if (lws_hdr_copy(wsi, value.data(), length + 1, token) < 0) return "";
  value.resize(static_cast<std::size_t>(length));
  return value;
}

// Why an upgrade is refused, or "": the page's address, the WebSocket of
// today (version 13; libwebsockets also takes an old draft's), and the
// page's own origin only: another site's page must not play, or read the
// screen of, a node from a caller's browser.
std::string Refusal(lws* wsi) {
  if (Header(wsi, WSI_TOKEN_GET_URI) != kPlayPath) return "not the page's address";
  std::string version = Header(wsi, WSI_TOKEN_VERSION);
  if (version != "13") return "version " + (version.empty() ? std::string("none") : version);
  std::string origin = Header(wsi, WSI_TOKEN_ORIGIN), host = Header(wsi, WSI_TOKEN_HOST);
  if (host.empty() || AsciiLower(origin) != "http://" + AsciiLower(host))
    return "origin " + (origin.empty() ? std::string("none") : origin);
  return "";
}

int Finished(lws* wsi) { return lws_http_transaction_completed(wsi) ? -1 : 0; }

int ServeFile(lws* wsi, const char* url) {
  for (const WebFile& f : kWebFiles) {
    if (std::strcmp(url, f.url) != 0) continue;
    std::string path = f.name[0] == '/' ? f.name : web.dir + "/" + f.name;
    static const char kHeaders[] = "X-Content-Type-Options: nosniff\r\n";
    int rc = lws_serve_http_file(wsi, path.c_str(), f.type, kHeaders, sizeof kHeaders - 1);
    if (rc < 0) return -1;
    return rc > 0 ? Finished(wsi) : 0;
  }
  lws_return_http_status(wsi, HTTP_STATUS_NOT_FOUND, nullptr);
  return Finished(wsi);
}

void Track(const lws_pollargs* args, bool add, bool remove) {
  if (remove) web.fds.erase(args->fd);
  else if (add || web.fds.count(args->fd)) web.fds[args->fd] = static_cast<short>(args->events);
}

int OnWeb(lws* wsi, lws_callback_reasons reason, void* user, void* in, std::size_t len) {
  auto* line = wsi ? static_cast<WebLine*>(lws_get_opaque_user_data(wsi)) : nullptr;
  switch (reason) {
    case LWS_CALLBACK_ADD_POLL_FD: Track(static_cast<lws_pollargs*>(in), true, false); return 0;
    case LWS_CALLBACK_DEL_POLL_FD: Track(static_cast<lws_pollargs*>(in), false, true); return 0;
    case LWS_CALLBACK_CHANGE_MODE_POLL_FD: Track(static_cast<lws_pollargs*>(in), false, false); return 0;

    case LWS_CALLBACK_HTTP: return ServeFile(wsi, static_cast<const char*>(in));
    case LWS_CALLBACK_HTTP_FILE_COMPLETION: return Finished(wsi);

    case LWS_CALLBACK_HTTP_CONFIRM_UPGRADE: {
      std::string why = Refusal(wsi);
      if (why.empty() && line) return 0;
      if (line) ServeLog(line->caller(), "WebSocket refused: " + why);
      lws_return_http_status(wsi, why.compare(0, 6, "origin") == 0 ? HTTP_STATUS_FORBIDDEN : HTTP_STATUS_BAD_REQUEST,
                             nullptr);
      return 1;
    }

    case LWS_CALLBACK_ESTABLISHED:
      if (line == nullptr) return -1;
      web.sockets.insert(wsi);
      line->Opened();
      return 0;
    case LWS_CALLBACK_RECEIVE:
      if (line == nullptr || line->caller().gone) return -1;
      line->Message(std::string_view(static_cast<const char*>(in), len), lws_remaining_packet_payload(wsi),
                    lws_is_final_fragment(wsi));
      return line->caller().gone ? -1 : 0;
    case LWS_CALLBACK_SERVER_WRITEABLE:
      if (line == nullptr) {  // the pool is done with it: a close frame
        lws_close_reason(wsi, LWS_CLOSE_STATUS_NORMAL, nullptr, 0);
        return -1;
      }
      return line->Writeable();

    case LWS_CALLBACK_WSI_DESTROY:
      web.sockets.erase(wsi);
      if (line) line->Lost();
      return 0;
    default: return lws_callback_http_dummy(wsi, reason, user, in, len);
  }
}

const lws_protocols kProtocols[] = {
    {"deedcroft", OnWeb, 0, kMostMessage, 0, nullptr, 0},
    {nullptr, nullptr, 0, 0, 0, nullptr, 0},
};

const lws_retry_bo_t kIdle = {nullptr, 0, 0, kPingAfter, kLostAfter, 0};

void LogLibrary(int level, const char* line) {
  std::string text = line;
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
  LogLine(LogStream::Err, std::string("web: ") + (level == LLL_ERR ? "error: " : "") + text);
}
}  // namespace

bool StartWeb() {
  web.dir = ShippedDirectory("web", "web", "index.html");
  for (const char* name : {"index.html", "terminal.js", "xterm.js"}) {
    if (access((web.dir + "/" + name).c_str(), R_OK) != 0) {
      std::fprintf(stderr, "lordsim: the web page's %s is not in %s\n", name, web.dir.c_str());
      return false;
    }
  }
  if (access(kFont, R_OK) != 0)
    std::fprintf(stderr, "lordsim: warning: %s not found (fonts-dejavu-core); the page takes the browser's font\n",
                 kFont);
  lws_set_log_level(LLL_ERR | LLL_WARN, LogLibrary);
  lws_context_creation_info info{};
  info.port = CONTEXT_PORT_NO_LISTEN_SERVER;  // the pool listens and hands each connection over
  info.protocols = kProtocols;
  info.retry_and_idle_policy = &kIdle;
  info.timeout_secs = 10;  // for a request or an upgrade to come whole
  info.server_string = "lordsim";
  web.context = lws_create_context(&info);
  if (web.context == nullptr) {
    std::fprintf(stderr, "lordsim: the web front cannot start (libwebsockets)\n");
    return false;
  }
  web.vhost = lws_get_vhost_by_name(web.context, "default");
  return web.vhost != nullptr;
}

// The pool is done with every caller; the close frames of the last
// hang-ups still go out, for a moment.
void StopWeb() {
  for (int pass = 0; web.context && !web.sockets.empty() && pass < kStopPasses; ++pass) {
    std::vector<pollfd> fds;
    WebPollFds(fds);
    poll(fds.data(), fds.size(), 50);
    lws_service(web.context, -1);
  }
  if (web.context) lws_context_destroy(web.context);
  web.context = nullptr;
}

void WebPollFds(std::vector<pollfd>& fds) {
  for (const auto& [fd, events] : web.fds) fds.push_back({fd, events, 0});
}

// Whatever its sockets are ready for, and its timers: the wait is the
// pool's, so this one waits for nothing.
void ServeWeb() {
  if (web.context) lws_service(web.context, -1);
}

void OpenWebLine(Caller& caller) {
  auto line = std::make_unique<WebLine>(caller);
  WebLine& w = *line;
  caller.line = std::move(line);
  if (web.connections >= kMostConnections) {
    ServeLog(caller, "too many web connections; turned away");
    caller.gone = true;
    return;
  }
  if (!w.Adopt(caller.sock)) {
    ServeLog(caller, "libwebsockets cannot take the connection");
    caller.gone = true;
  }
}
