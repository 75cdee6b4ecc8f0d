// The stand-in service as a program, for demos and whole-program tests.
//
//   velmar-standin [--port N] [--script FILE] [--demo] [--log FILE]
//
// Prints the port it listens on (127.0.0.1) as one line, then serves until
// SIGINT or SIGTERM. --script reads a JSON list of replies, answered in
// order; --demo answers every request with the demo service (a turn asking to
// list the current folder, then a final answer); with both, the script goes
// first. --log appends each request as one JSON line.

#include <pthread.h>
#include <signal.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>

#include "support/standin.h"

namespace {

int usage(const char* why) {
  std::fprintf(stderr, "velmar-standin: %s\n", why);
  std::fprintf(stderr, "usage: velmar-standin [--port N] [--script FILE] [--demo] [--log FILE]\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  long port = 0;
  std::string scriptPath, logPath;
  bool demo = false;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    auto value = [&]() -> const char* { return i + 1 < argc ? argv[++i] : nullptr; };
    if (a == "--demo") {
      demo = true;
    } else if (a == "--port") {
      const char* v = value();
      char* end = nullptr;
      if (!v) return usage("--port needs a number");
      port = std::strtol(v, &end, 10);
      if (*end != '\0' || port < 0 || port > 65535) return usage("bad port");
    } else if (a == "--script") {
      const char* v = value();
      if (!v) return usage("--script needs a file");
      scriptPath = v;
    } else if (a == "--log") {
      const char* v = value();
      if (!v) return usage("--log needs a file");
      logPath = v;
    } else {
      return usage(("unknown argument " + a).c_str());
    }
  }

  std::vector<standin::Reply> script;
  if (!scriptPath.empty()) {
    std::ifstream in(scriptPath);
    if (!in) return usage("cannot read the script");
    std::stringstream ss;
    ss << in.rdbuf();
    nlohmann::json j = nlohmann::json::parse(ss.str(), nullptr, false);
    if (!j.is_array()) return usage("the script is not a JSON list");
    for (size_t k = 0; k < j.size(); ++k) {
      auto r = standin::replyFromJson(j[k]);
      if (!r) return usage(("reply " + std::to_string(k) + " of the script is malformed").c_str());
      script.push_back(std::move(*r));
    }
  }

  // Signals are taken synchronously below; block them before any thread
  // starts so every thread inherits the mask.
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &set, nullptr);

  standin::Server server(static_cast<uint16_t>(port));
  if (!server.ok()) {
    std::fprintf(stderr, "velmar-standin: cannot listen on 127.0.0.1:%ld\n", port);
    return 1;
  }
  for (auto& r : script) server.push(std::move(r));
  if (demo) server.setFallback(standin::demoReply);
  if (!logPath.empty()) {
    auto log = std::make_shared<std::ofstream>(logPath, std::ios::app);
    auto mu = std::make_shared<std::mutex>();
    server.onRequest([log, mu](const standin::Request& req) {
      nlohmann::json headers = nlohmann::json::array();
      for (const auto& [k, v] : req.headers) headers.push_back({k, v});
      nlohmann::json line = {
          {"method", req.method}, {"path", req.path}, {"headers", headers}, {"body", req.body}};
      std::lock_guard lock(*mu);
      *log << line.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) << "\n";
      log->flush();
    });
  }

  std::cout << server.port() << std::endl;

  int sig = 0;
  sigwait(&set, &sig);
  server.stop();
  return 0;
}
