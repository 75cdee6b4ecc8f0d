/*
 * Runs a scripted HTTP server on real loopback sockets for tests. The builders turn text or JSON
 * into a Reply, a list of timed byte pieces, which push queues. The accept thread starts one
 * worker per connection; the worker reads one request, records it, takes a fitting reply through
 * nextReply, plays its steps and closes. Queue, records, gates and open sockets are shared under
 * mu_, and cv_ wakes the tests that wait on them. Stopping sets a flag that the loops poll for,
 * shuts the sockets down and joins the threads.
 */
#include "support/standin.h"

#include <arpa/inet.h>
#include <fmt/format.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstring>

namespace standin {

namespace {

constexpr size_t maxHeaderBytes = 1 << 20;
constexpr size_t maxBodyBytes = 256 << 20;
// The time one readMore call waits for bytes. It starts afresh with each call, so a slow client
// that keeps sending is not cut off.
constexpr milliseconds readPatience{30000};

std::string lower(std::string_view s) {
  std::string out(s);
  // tolower is undefined for negative values, which a plain char above 127 may be, so each goes
  // through unsigned char first.
  for (auto& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

std::string reason(int status) {
  switch (status) {
    case 200:
      return "OK";
    case 201:
      return "Created";
    case 400:
      return "Bad Request";
    case 401:
      return "Unauthorized";
    case 403:
      return "Forbidden";
    case 404:
      return "Not Found";
    case 429:
      return "Too Many Requests";
    case 500:
      return "Internal Server Error";
    case 502:
      return "Bad Gateway";
    case 503:
      return "Service Unavailable";
    default:
      return "Status";
  }
}

// Frames bytes as one HTTP chunk, its size in hexadecimal: "hello" becomes "5\r\nhello\r\n", and
// 26 bytes start with "1a\r\n".
std::string chunk(std::string_view bytes) {
  if (bytes.empty()) return "";  // an empty chunk would end the body
  return fmt::format("{:x}\r\n", bytes.size()) + std::string(bytes) + "\r\n";
}

// Writes everything or returns false. One send may take only part of the bytes, so the loop drops
// what went out and goes on with the rest. MSG_NOSIGNAL matters: without it, a client that has
// hung up would raise SIGPIPE and end the whole test program.
bool sendAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    bytes.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

}  // namespace

// ---- Request ----------------------------------------------------------------

std::optional<std::string> Request::header(std::string_view name) const {
  std::string want = lower(name);
  for (const auto& [k, v] : headers)
    if (lower(k) == want) return v;
  return std::nullopt;
}

nlohmann::json Request::json() const {
  // The false turns exceptions off: a bad body gives a discarded value, for which is_object() is
  // false, so callers can test the type without a try block.
  return nlohmann::json::parse(body, nullptr, false);
}

// The path is compared whole, with any query string still in it, so "/v1/models?limit=5" does not
// count.
bool Request::isModels() const { return method == "GET" && path == "/v1/models"; }

bool Request::isTitle() const {
  nlohmann::json j = json();
  // A missing "stream" member, a body that is not JSON or a value such as 0 or null makes this
  // false, and the request then counts as a turn.
  return j.is_object() && j.contains("stream") && j["stream"] == false;
}

// ---- Reply and builders ---------------------------------------------------------

Reply& Reply::onlyFor(std::function<bool(const Request&)> match) {
  when = std::move(match);
  return *this;
}
Reply& Reply::forModels() {
  models = true;
  return *this;
}
Reply& Reply::forTitle() {
  return onlyFor([](const Request& r) { return r.isTitle(); });
}
Reply& Reply::forTurn() {
  return onlyFor([](const Request& r) { return !r.isTitle(); });
}

std::string sseEvent(std::string_view payload) {
  return "data: " + std::string(payload) + "\n\n";
}

std::string deltaPayload(std::string_view content) {
  // The extra pair of braces makes "choices" an array holding one object. For "Hi" the result is
  // {"choices":[{"delta":{"content":"Hi"},"index":0}]}. dump() throws when the content is not
  // valid UTF-8.
  nlohmann::json j = {{"choices", {{{"index", 0}, {"delta", {{"content", content}}}}}}};
  return j.dump();
}

// Step 0 is the response head and piece i becomes step i + 1, which is the number to use as a key
// in gates. An empty piece sends nothing but still takes its step and its gap.
Reply eventStream(std::vector<std::string> pieces, milliseconds gap, bool finish) {
  Reply r;
  r.steps.push_back({milliseconds{0},
                     "HTTP/1.1 200 OK\r\nContent-Type: text/event-stream\r\n"
                     "Cache-Control: no-cache\r\nTransfer-Encoding: chunked\r\n"
                     "Connection: close\r\n\r\n"});
  for (auto& p : pieces) r.steps.push_back({gap, chunk(p)});
  // The zero-size chunk is what tells the client that the body is complete; left out, the close
  // that follows reads as a cut transfer.
  if (finish) r.steps.push_back({milliseconds{0}, "0\r\n\r\n"});
  return r;
}

Reply textStream(const std::vector<std::string>& fragments, int64_t toks, milliseconds gap) {
  std::vector<std::string> pieces;
  for (const auto& f : fragments) pieces.push_back(sseEvent(deltaPayload(f)));
  // The usage event has an empty "choices" array, so a client must not expect a first choice in
  // each event. Zero tokens still sends it; only a negative count leaves it out.
  if (toks >= 0) {
    nlohmann::json u = {{"choices", nlohmann::json::array()},
                        {"usage", {{"completion_tokens", toks}}}};
    pieces.push_back(sseEvent(u.dump()));
  }
  pieces.push_back(sseEvent("[DONE]"));
  return eventStream(std::move(pieces), gap);
}

// Head and body form a single step, so a gate on step 0 holds back the entire reply. An empty
// contentType leaves that header out.
Reply whole(int status, std::string body, std::string contentType) {
  std::string head = fmt::format("HTTP/1.1 {} {}\r\n", status, reason(status));
  if (!contentType.empty()) head += "Content-Type: " + contentType + "\r\n";
  head += fmt::format("Content-Length: {}\r\nConnection: close\r\n\r\n", body.size());
  Reply r;
  r.steps.push_back({milliseconds{0}, head + body});
  return r;
}

Reply chatReply(std::string_view content) {
  nlohmann::json j = {
      {"choices", {{{"index", 0}, {"message", {{"role", "assistant"}, {"content", content}}}}}}};
  return whole(200, j.dump());
}

Reply raw(std::string bytes) {
  Reply r;
  r.steps.push_back({milliseconds{0}, std::move(bytes)});
  return r;
}

// With no steps, serve goes straight to the hold and the client gets no byte, not even a status
// line. Gates belong to steps, so they have no effect here.
Reply stall(milliseconds d) {
  Reply r;
  r.holdOpen = d;
  return r;
}

// The first key found decides the kind, in the order events, text, status, raw, stall_ms; further
// kinds in the same entry are ignored. For example {"text":["a","b"],"tokens":2,"delay_ms":10}
// gives six steps: head, two deltas, usage, [DONE] and the closing chunk. The four in the middle
// wait 10 ms each, 40 ms in all.
std::optional<Reply> replyFromJson(const nlohmann::json& j) {
  if (!j.is_object()) return std::nullopt;
  // Separates a missing key, which gives the default, from a value of the wrong type, which gives
  // nothing and makes the entry malformed.
  auto num = [&](const char* key, int64_t dflt) -> std::optional<int64_t> {
    if (!j.contains(key)) return dflt;
    if (!j[key].is_number_integer()) return std::nullopt;
    return j[key].get<int64_t>();
  };
  // The key must exist: operator[] on a const object is undefined for a missing one, so callers
  // check contains first.
  auto strings = [&](const char* key) -> std::optional<std::vector<std::string>> {
    if (!j[key].is_array()) return std::nullopt;
    std::vector<std::string> out;
    for (const auto& e : j[key]) {
      if (!e.is_string()) return std::nullopt;
      out.push_back(e.get<std::string>());
    }
    return out;
  };
  auto delay = num("delay_ms", 0);
  if (!delay || *delay < 0) return std::nullopt;
  milliseconds gap{*delay};
  std::optional<Reply> r;
  if (j.contains("events")) {
    auto ev = strings("events");
    if (!ev) return std::nullopt;
    std::vector<std::string> pieces;
    for (const auto& p : *ev) pieces.push_back(sseEvent(p));
    // Anything present other than true, even 1 or a string, leaves the stream unfinished.
    bool finish = !j.contains("finish") || j["finish"] == true;
    r = eventStream(std::move(pieces), gap, finish);
  } else if (j.contains("text")) {
    auto frags = strings("text");
    auto toks = num("tokens", -1);
    if (!frags || !toks) return std::nullopt;
    r = textStream(*frags, *toks, gap);
  } else if (j.contains("status")) {
    auto status = num("status", 200);
    // Keeps the status at three digits, as the status line needs, and makes the narrowing to int
    // below lossless.
    if (!status || *status < 100 || *status > 999) return std::nullopt;
    std::string body;
    if (j.contains("body"))
      body = j["body"].is_string() ? j["body"].get<std::string>() : j["body"].dump();
    std::string type = "application/json";
    if (j.contains("content_type")) {
      if (!j["content_type"].is_string()) return std::nullopt;
      type = j["content_type"].get<std::string>();
    }
    r = whole(static_cast<int>(*status), body, type);
  } else if (j.contains("raw")) {
    if (!j["raw"].is_string()) return std::nullopt;
    r = raw(j["raw"].get<std::string>());
  } else if (j.contains("stall_ms")) {
    auto ms = num("stall_ms", 0);
    if (!ms || *ms < 0) return std::nullopt;
    r = stall(milliseconds{*ms});
  } else {
    return std::nullopt;
  }
  // Without "for" the reply fits titles and turns alike, but not a request for the models.
  if (j.contains("for")) {
    if (j["for"] == "title")
      r->forTitle();
    else if (j["for"] == "turn")
      r->forTurn();
    else if (j["for"] == "models")
      r->forModels();
    else
      return std::nullopt;
  }
  return r;
}

Reply modelList(const std::vector<std::string>& ids, const nlohmann::json& extra) {
  nlohmann::json data = nlohmann::json::array();
  for (const std::string& id : ids) {
    nlohmann::json entry = {{"id", id}, {"object", "model"}};
    // Members of extra overwrite those already there, so an "id" in it would replace the id of
    // every entry.
    if (extra.is_object()) entry.update(extra);
    data.push_back(std::move(entry));
  }
  // forModels returns a reference to the temporary made by whole; returning by value copies the
  // reply before that temporary goes away.
  return whole(200, nlohmann::json{{"object", "list"}, {"data", std::move(data)}}.dump())
      .forModels();
}

Reply demoReply(const Request& req) {
  if (req.method == "GET" && req.path == "/v1/models") return modelList({"velmar-x1", "velmar-x0.5"});
  if (req.isTitle()) return chatReply("List Current Folder");
  nlohmann::json body = req.json();
  // Stays empty when the body is not JSON, has no messages or ends in a message without string
  // content; the request is then answered like a first turn.
  std::string last;
  if (body.is_object() && body.contains("messages") && body["messages"].is_array() &&
      !body["messages"].empty()) {
    const auto& m = body["messages"].back();
    if (m.is_object() && m.contains("content") && m["content"].is_string())
      last = m["content"].get<std::string>();
  }
  milliseconds gap{40};
  // rfind with position 0 tests for a prefix only. This branch ends the exchange: the tool block
  // sent below leads to a message with tool output, and that gets plain text without another tool
  // block.
  if (last.rfind("Tool output:", 0) == 0)
    return textStream({"The current folder ", "is listed above. ", "All done."}, 12, gap);
  return textStream({"I'll list the current folder.\n\n", "```tool\n",
                     "{\"tool\":\"list\",\"path\":\".\"}\n", "```\n"},
                    24, gap);
}

// ---- Server -------------------------------------------------------------------

Server::Server(uint16_t port) {
  // The descriptor stays local until all calls have succeeded, so a failure leaves listenFd_ at
  // -1, ok() false and no thread started.
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return;
  int one = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(port);
  socklen_t len = sizeof addr;
  // getsockname reads the address back because with port 0 the kernel picks the port, and port_
  // must hold the real one.
  if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd, 64) != 0 ||
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
    ::close(fd);
    return;
  }
  listenFd_ = fd;
  port_ = ntohs(addr.sin_port);
  // Started last, since acceptLoop reads listenFd_ without the lock.
  acceptThread_ = std::thread([this] { acceptLoop(); });
}

Server::~Server() {
  stop();
}

std::string Server::baseURL() const {
  return fmt::format("http://127.0.0.1:{}", port_);
}

// Nothing waits for the queue to fill: a request that arrives before its reply is pushed gets the
// fallback or a default answer. Queue replies before the client asks.
void Server::push(Reply r) {
  std::lock_guard lock(mu_);
  queue_.push_back(std::move(r));
}

void Server::setFallback(std::function<Reply(const Request&)> fn) {
  std::lock_guard lock(mu_);
  fallback_ = std::move(fn);
}

void Server::onRequest(std::function<void(const Request&)> fn) {
  std::lock_guard lock(mu_);
  onRequest_ = std::move(fn);
}

// Returns a copy, because workers may append to the list as soon as the lock is gone.
std::vector<Request> Server::requests() const {
  std::lock_guard lock(mu_);
  return requests_;
}

std::vector<Request> Server::modelRequests() const {
  std::lock_guard lock(mu_);
  return modelRequests_;
}

bool Server::waitRequests(size_t n, milliseconds timeout) const {
  std::unique_lock lock(mu_);
  // Requests for the models are kept in another list and do not count towards n.
  return cv_.wait_for(lock, timeout, [&] { return requests_.size() >= n; });
}

size_t Server::pending() const {
  std::lock_guard lock(mu_);
  return queue_.size();
}

// The order matters. The flag and the shutdowns come first, to free workers blocked on a socket;
// then the accept thread is joined, after which no new worker can appear; then the workers; and
// the listening socket is closed last, when nobody polls it. A repeated call finds nothing left to
// do and returns early.
void Server::stop() {
  {
    std::lock_guard lock(mu_);
    if (stopping_ && !acceptThread_.joinable()) return;
    stopping_ = true;
    for (int fd : openFds_) ::shutdown(fd, SHUT_RDWR);
  }
  cv_.notify_all();
  if (acceptThread_.joinable()) acceptThread_.join();
  std::vector<std::thread> workers;
  {
    std::lock_guard lock(mu_);
    // The workers are taken out and joined without the lock, since each needs mu_ to close its
    // socket and joining under it would deadlock.
    workers.swap(workers_);
  }
  for (auto& t : workers)
    if (t.joinable()) t.join();
  if (listenFd_ >= 0) {
    ::close(listenFd_);
    listenFd_ = -1;
  }
}

bool Server::hungUp(int fd, milliseconds d) {
  // POLLIN is not asked for, so unread bytes from the client do not end the wait. POLLRDHUP also
  // fires when the client closes only its sending side, and that counts as hanging up.
  pollfd p{fd, POLLRDHUP, 0};
  const int n = ::poll(&p, 1, static_cast<int>(d.count()));
  if (n <= 0 || (p.revents & (POLLRDHUP | POLLHUP | POLLERR)) == 0) return false;
  {
    std::lock_guard lock(mu_);
    hangUps_.push_back(std::chrono::steady_clock::now());
  }
  cv_.notify_all();
  return true;
}

// Waits in slices of at most 50 ms so that a stop is noticed soon. A delay of 120 ms takes about
// three: 50, 50 and 20. With a delay of zero it returns before looking at the socket.
bool Server::waitOpen(int fd, milliseconds d) {
  const auto until = std::chrono::steady_clock::now() + d;
  while (true) {
    {
      std::lock_guard lock(mu_);
      if (stopping_) return false;
    }
    // Rounded up, because 0.4 ms cut down to 0 would end the wait early.
    const auto left = std::chrono::ceil<milliseconds>(until - std::chrono::steady_clock::now());
    if (left.count() <= 0) return true;
    if (hungUp(fd, std::min(left, milliseconds{50}))) return false;
  }
}

// Polls every 20 ms instead of sleeping on cv_, because it has to watch the socket as well as the
// gate. The name is entered in heldAt_ even if the gate is already released, so waitHeld may see
// it only briefly.
bool Server::waitGate(int fd, const std::string& name) {
  {
    std::lock_guard lock(mu_);
    heldAt_.insert(name);
  }
  cv_.notify_all();
  bool open = true;
  while (true) {
    {
      std::lock_guard lock(mu_);
      if (stopping_) {
        open = false;
        break;
      }
      if (released_.count(name)) break;
    }
    if (hungUp(fd, milliseconds{20})) {
      open = false;
      break;
    }
  }
  {
    std::lock_guard lock(mu_);
    // Erases one entry through its iterator; erasing by name would also drop other replies held at
    // the same gate.
    heldAt_.erase(heldAt_.find(name));
  }
  cv_.notify_all();
  return open;
}

void Server::release(const std::string& name) {
  {
    std::lock_guard lock(mu_);
    released_.insert(name);
  }
  cv_.notify_all();
}

bool Server::waitHeld(const std::string& name, milliseconds timeout) const {
  std::unique_lock lock(mu_);
  return cv_.wait_for(lock, timeout, [&] { return heldAt_.count(name) > 0; });
}

bool Server::held(const std::string& name) const {
  std::lock_guard lock(mu_);
  return heldAt_.count(name) > 0;
}

std::optional<std::chrono::steady_clock::time_point> Server::waitHangUp(milliseconds timeout) const {
  std::unique_lock lock(mu_);
  if (!cv_.wait_for(lock, timeout, [&] { return !hangUps_.empty(); })) return std::nullopt;
  // The earliest hang-up is returned and stays recorded, so a later call gives the same time at
  // once.
  return hangUps_.front();
}

bool Server::pause(milliseconds d) {
  if (d.count() <= 0) {
    std::lock_guard lock(mu_);
    return !stopping_;
  }
  std::unique_lock lock(mu_);
  return !cv_.wait_for(lock, d, [&] { return stopping_; });
}

void Server::acceptLoop() {
  for (;;) {
    {
      std::lock_guard lock(mu_);
      if (stopping_) return;
    }
    pollfd p{listenFd_, POLLIN, 0};
    // The 50 ms limit lets the loop look at stopping_ again when nobody connects.
    int n = ::poll(&p, 1, 50);
    if (n <= 0) continue;
    int fd = ::accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    std::lock_guard lock(mu_);
    // stop() may have run since the check above. Its pass over openFds_ would have missed this
    // socket, so it is closed here instead of being handed to a worker.
    if (stopping_) {
      ::close(fd);
      return;
    }
    // Registered under the same lock that starts the worker, so stop() sees both or neither.
    openFds_.push_back(fd);
    workers_.emplace_back([this, fd] { serve(fd); });
  }
}

// Takes the oldest reply that fits and leaves the others in place: with a turn reply queued before
// a title reply, a title request takes the second and the first stays. Conditions and the fallback
// run with mu_ held, so they must not call Server methods that lock it.
Reply Server::nextReply(const Request& req) {
  std::lock_guard lock(mu_);
  for (auto it = queue_.begin(); it != queue_.end(); ++it) {
    if (it->models != req.isModels()) continue;
    if (!it->when || it->when(req)) {
      Reply r = std::move(*it);
      queue_.erase(it);
      return r;
    }
  }
  if (fallback_) return fallback_(req);
  if (req.isModels()) return modelList({"velmar-x1", "velmar-x0.5"});
  return whole(503, R"({"error":"stand-in: no reply scripted"})");
}

void Server::serve(int fd) {
  // Removing and closing happen under one lock: once closed, the number can be reused by another
  // socket, and stop() must not shut that one down.
  auto closeFd = [&] {
    std::lock_guard lock(mu_);
    openFds_.erase(std::remove(openFds_.begin(), openFds_.end(), fd), openFds_.end());
    ::close(fd);
  };

  // Reads more bytes into `buf`; false on end, error, stop or patience lost.
  std::string buf;
  auto readMore = [&]() -> bool {
    auto deadline = std::chrono::steady_clock::now() + readPatience;
    while (std::chrono::steady_clock::now() < deadline) {
      {
        std::lock_guard lock(mu_);
        if (stopping_) return false;
      }
      pollfd p{fd, POLLIN, 0};
      int n = ::poll(&p, 1, 50);
      if (n < 0 && errno != EINTR) return false;
      if (n <= 0) continue;
      char tmp[65536];
      ssize_t got = ::recv(fd, tmp, sizeof tmp, 0);
      if (got < 0 && errno == EINTR) continue;
      if (got <= 0) return false;
      buf.append(tmp, static_cast<size_t>(got));
      return true;
    }
    return false;
  };

  size_t headEnd;
  while ((headEnd = buf.find("\r\n\r\n")) == std::string::npos) {
    if (buf.size() > maxHeaderBytes || !readMore()) {
      closeFd();
      return;
    }
  }
  Request req;
  std::string_view head(buf.data(), headEnd);
  size_t lineEnd = head.find("\r\n");
  std::string_view first = head.substr(0, lineEnd);
  size_t sp1 = first.find(' ');
  size_t sp2 = first.find(' ', sp1 == std::string_view::npos ? 0 : sp1 + 1);
  // For "GET /v1/models HTTP/1.1" the spaces are at 3 and 14, so the path is the 14 - 3 - 1 = 10
  // characters between them. Without a second space the path runs to the end of the line.
  if (sp1 != std::string_view::npos) {
    req.method = std::string(first.substr(0, sp1));
    req.path = std::string(first.substr(
        sp1 + 1, sp2 == std::string_view::npos ? std::string_view::npos : sp2 - sp1 - 1));
  }
  if (lineEnd != std::string_view::npos) {
    std::string_view rest = head.substr(lineEnd + 2);
    while (!rest.empty()) {
      size_t e = rest.find("\r\n");
      std::string_view line = rest.substr(0, e);
      size_t colon = line.find(':');
      if (colon != std::string_view::npos) {
        std::string_view v = line.substr(colon + 1);
        while (!v.empty() && (v.front() == ' ' || v.front() == '\t')) v.remove_prefix(1);
        while (!v.empty() && (v.back() == ' ' || v.back() == '\t')) v.remove_suffix(1);
        req.headers.emplace_back(std::string(line.substr(0, colon)), std::string(v));
      }
      // The head was cut before its final CRLF, so the last header line has none and ends the loop
      // here.
      if (e == std::string_view::npos) break;
      rest.remove_prefix(e + 2);
    }
  }
  // head and the views cut from it point into buf and are invalid from here on; the request holds
  // its own copies. What remains in buf is the start of the body.
  buf.erase(0, headEnd + 4);

  // Has to go out before the body is read, since such a client may hold the body back until it
  // gets this answer.
  if (auto expect = req.header("Expect"); expect && lower(*expect) == "100-continue")
    sendAll(fd, "HTTP/1.1 100 Continue\r\n\r\n");

  bool bodyOk = true;
  if (auto te = req.header("Transfer-Encoding");
      te && lower(*te).find("chunked") != std::string::npos) {
    // Chunked request body: size line, data, CRLF, until a zero-size chunk.
    std::string body;
    for (;;) {
      size_t e;
      while ((e = buf.find("\r\n")) == std::string::npos)
        if (!readMore()) break;
      if (e == std::string::npos) {
        bodyOk = false;
        break;
      }
      size_t size = std::strtoul(buf.substr(0, e).c_str(), nullptr, 16);
      buf.erase(0, e + 2);
      if (size == 0) break;
      // The data is followed by its own CRLF, hence the 2: for "5\r\nhello\r\n" the loop waits for
      // 7 bytes, keeps 5 and drops 7. The break leaves only this inner loop, so the size is tested
      // again below.
      while (buf.size() < size + 2)
        if (!readMore()) break;
      if (buf.size() < size + 2 || body.size() + size > maxBodyBytes) {
        bodyOk = false;
        break;
      }
      body.append(buf, 0, size);
      buf.erase(0, size + 2);
    }
    req.body = std::move(body);
  } else if (auto cl = req.header("Content-Length")) {
    size_t want = std::strtoul(cl->c_str(), nullptr, 10);
    if (want > maxBodyBytes) bodyOk = false;
    while (bodyOk && buf.size() < want)
      if (!readMore()) bodyOk = false;
    if (bodyOk) req.body = buf.substr(0, want);
  }
  // A request whose body did not arrive in full is dropped without a reply and is not recorded.
  if (!bodyOk) {
    closeFd();
    return;
  }

  // The hook is copied under the lock and called outside it, so it may use the server's own
  // methods. Workers for different connections can call it at the same time, and the reply waits
  // until it returns.
  std::function<void(const Request&)> hook;
  {
    std::lock_guard lock(mu_);
    (req.isModels() ? modelRequests_ : requests_).push_back(req);
    hook = onRequest_;
  }
  cv_.notify_all();
  if (hook) hook(req);

  Reply reply = nextReply(req);
  bool open = true;
  // The gate comes before the delay, so a step's delay starts counting once its gate opens. Gates
  // numbered past the last step are not looked at.
  for (size_t i = 0; i < reply.steps.size(); ++i) {
    const Step& step = reply.steps[i];
    if (auto gate = reply.gates.find(i);
        gate != reply.gates.end() && !(open = waitGate(fd, gate->second)))
      break;
    if (!(open = waitOpen(fd, step.delay))) break;
    if (!sendAll(fd, step.bytes)) break;
  }
  if (open) waitOpen(fd, reply.holdOpen);
  // Half-close first and let the client finish reading, so the last bytes are
  // not lost to a reset.
  ::shutdown(fd, SHUT_WR);
  // At most 20 rounds of 50 ms, about a second for a silent client; it ends sooner when the client
  // closes its side.
  for (int i = 0; i < 20; ++i) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, 50) <= 0) continue;
    char tmp[4096];
    if (::recv(fd, tmp, sizeof tmp, 0) <= 0) break;
  }
  closeFd();
}

// The address is zeroed, so the port asked for is 0 and the kernel picks a free one. On failure
// fd_ goes back to -1, which makes ok() false and keeps the destructor from closing the descriptor
// twice.
RefusingPort::RefusingPort() {
  fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd_ < 0) return;
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  if (::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
    ::close(fd_);
    fd_ = -1;
    return;
  }
  port_ = ntohs(addr.sin_port);
}

RefusingPort::~RefusingPort() {
  if (fd_ >= 0) ::close(fd_);
}

std::string RefusingPort::baseURL() const { return fmt::format("http://127.0.0.1:{}", port_); }

}  // namespace standin
