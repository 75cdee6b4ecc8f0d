// A scripted stand-in for the chat-completions service: a small HTTP/1.1
// server on 127.0.0.1 that answers requests with the replies a test queued,
// in order, and records every request it receives.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

namespace standin {

using std::chrono::milliseconds;

struct Request {
  std::string method;
  std::string path;
  std::vector<std::pair<std::string, std::string>> headers;  // in the order received
  std::string body;

  // The first header of that name (any case), or nothing.
  std::optional<std::string> header(std::string_view name) const;
  // The body decoded as JSON (a discarded value when it is not JSON).
  nlohmann::json json() const;
  // A title request asks for no stream ("stream": false).
  bool isTitle() const;
  // GET /v1/models.
  bool isModels() const;
};

// A hold that lasts until the server stops (or the client hangs up), for
// tests that must see the client give up first.
inline constexpr milliseconds untilStopped{std::chrono::hours(1)};

// One piece of a reply: wait `delay`, then write `bytes` as they are.
struct Step {
  milliseconds delay{0};
  std::string bytes;
};

// What the server does with one request: write the steps in order, then keep
// the connection open and silent for `holdOpen`, then close it.
struct Reply {
  std::vector<Step> steps;
  milliseconds holdOpen{0};
  // Gates: step i waits until the gate named gates[i] is released, so a test
  // decides how long the reply stays held there.
  std::map<size_t, std::string> gates;
  // Which request takes this reply; empty takes any but a list of models.
  std::function<bool(const Request&)> when;
  // Only a request for the list of models takes it (modelList, forModels).
  bool models = false;

  Reply& onlyFor(std::function<bool(const Request&)> match);
  Reply& forTitle();  // only a title request
  Reply& forTurn();   // only a streamed turn request
  Reply& forModels(); // only a request for the list of models
};

// ---- reply builders -------------------------------------------------------

// "data: <payload>\n\n" for each payload.
std::string sseEvent(std::string_view payload);
// The payload of a delta event carrying `content`.
std::string deltaPayload(std::string_view content);

// A 200 event stream, sent chunked; each string is written as it is (use
// sseEvent for whole events), `gap` before each. With `finish` false the
// connection drops before the closing chunk, a broken transfer.
Reply eventStream(std::vector<std::string> pieces, milliseconds gap = milliseconds{0},
                  bool finish = true);
// A 200 event stream of delta events for `fragments`, an optional usage
// event with `toks` (when >= 0) and "[DONE]".
Reply textStream(const std::vector<std::string>& fragments, int64_t toks = -1,
                 milliseconds gap = milliseconds{0});
// A whole reply with a Content-Length body.
Reply whole(int status, std::string body, std::string contentType = "application/json");
// A non-streamed chat reply whose first choice carries `content`.
Reply chatReply(std::string_view content);
// The answer to GET /v1/models: a list of models with these ids (and, with
// `extra`, these members in each entry, such as a context size). It is taken
// only by such a request. A request for the list with none queued is
// answered with the built-in models' ids.
Reply modelList(const std::vector<std::string>& ids, const nlohmann::json& extra = {});
// Bytes written as they are, then the connection closes.
Reply raw(std::string bytes);
// Accept the request and send nothing for `d`, then close.
Reply stall(milliseconds d);

// A reply from its JSON description (the script file format):
//   {"events": ["<data payload>", ...], "delay_ms": N, "finish": true}
//   {"text": ["fragment", ...], "tokens": N, "delay_ms": N}
//   {"status": N, "body": "...", "content_type": "..."}   (body may be JSON)
//   {"raw": "..."}   {"stall_ms": N}
// plus optionally "for": "title" | "turn" | "models". Nothing on a malformed
// entry.
std::optional<Reply> replyFromJson(const nlohmann::json& j);

// ---- the server -------------------------------------------------------------

class Server {
 public:
  // Listens on 127.0.0.1:`port` (0: a free port). Check ok() before use.
  explicit Server(uint16_t port = 0);
  ~Server();
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  bool ok() const { return listenFd_ >= 0; }
  uint16_t port() const { return port_; }
  std::string baseURL() const;

  // Queues replies; each request takes the first queued reply that fits it.
  void push(Reply r);
  // What a request gets when nothing queued fits it (default: a 503 whose
  // body names the problem). Used by the demo mode to answer every request.
  void setFallback(std::function<Reply(const Request&)> fn);

  // The requests, but those for the list of models, which a program asks
  // for by itself at start: see modelRequests.
  std::vector<Request> requests() const;
  std::vector<Request> modelRequests() const;
  // Waits (bounded) until at least `n` requests have arrived.
  bool waitRequests(size_t n, milliseconds timeout = milliseconds{10000}) const;
  // How many queued replies are still unused.
  size_t pending() const;
  // Waits (bounded) until a client hangs up while its reply is still being
  // sent or held open; when it did.
  std::optional<std::chrono::steady_clock::time_point> waitHangUp(milliseconds timeout) const;
  // Opens gate `name` for good: replies held there go on, later ones pass.
  void release(const std::string& name);
  // Waits (bounded) until a reply is held at gate `name`.
  bool waitHeld(const std::string& name, milliseconds timeout = milliseconds{10000}) const;
  // Whether a reply is held at gate `name` now.
  bool held(const std::string& name) const;
  // Called with each request as it is recorded (the standalone program logs).
  void onRequest(std::function<void(const Request&)> fn);

  void stop();

 private:
  void acceptLoop();
  void serve(int fd);
  Reply nextReply(const Request& req);
  bool pause(milliseconds d);  // false when stopping
  // Waits `d` while the client keeps the connection; false when it hung up
  // (recorded) or the server is stopping.
  bool waitOpen(int fd, milliseconds d);
  // Holds the reply at gate `name` while the client keeps the connection;
  // false when it hung up (recorded) or the server is stopping.
  bool waitGate(int fd, const std::string& name);
  // Whether the client hung up within `d` (recorded when it did).
  bool hungUp(int fd, milliseconds d);

  int listenFd_ = -1;
  uint16_t port_ = 0;
  mutable std::mutex mu_;
  mutable std::condition_variable cv_;
  bool stopping_ = false;
  std::vector<Reply> queue_;
  std::vector<Request> requests_;
  std::vector<Request> modelRequests_;
  std::vector<std::chrono::steady_clock::time_point> hangUps_;
  std::multiset<std::string> heldAt_;
  std::set<std::string> released_;
  std::function<Reply(const Request&)> fallback_;
  std::function<void(const Request&)> onRequest_;
  std::thread acceptThread_;
  std::vector<std::thread> workers_;
  std::vector<int> openFds_;
};

// A port on 127.0.0.1 that refuses connections for as long as this lives:
// its socket is bound but never listens, so no other test can take the port
// meanwhile (a closed server's port could be bound again under ctest -j).
class RefusingPort {
 public:
  RefusingPort();
  ~RefusingPort();
  RefusingPort(const RefusingPort&) = delete;
  RefusingPort& operator=(const RefusingPort&) = delete;

  bool ok() const { return fd_ >= 0; }
  uint16_t port() const { return port_; }
  std::string baseURL() const;

 private:
  int fd_ = -1;
  uint16_t port_ = 0;
};

// The demo service: the list of models names the built-in ones; a title
// request gets a short title; a turn whose last message is tool output gets
// a final answer; any other turn gets a reply asking to list the current
// folder with a tool block.
Reply demoReply(const Request& req);

}  // namespace standin
