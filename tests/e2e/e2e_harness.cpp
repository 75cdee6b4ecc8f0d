// The bodies of the whole-program harness, compiled once into the test-support
// library instead of into every test file that drives the program.
#include "e2e/e2e_harness.h"

#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <ctime>
#include <sstream>
#include <stdexcept>

namespace e2e {

const std::string velmarPath = std::string(VELMAR_BINARY_DIR) + "/velmar";
const std::string validKey = "vk-velmar-e2eKEY_0123456789-abcdefWXYZ";
const std::string maskedKey = "vk-velmar-\xe2\x80\xa6WXYZ";

std::string shown(std::string_view s) {
  std::string out;
  for (char c : s) {
    if (c == '\x1b') {
      out += "\\e";
    } else if (static_cast<unsigned char>(c) < 0x20 && c != '\n') {
      out += "^" + std::string(1, static_cast<char>(c + 64));
    } else {
      out += c;
    }
  }
  return out;
}

bool sameSettings(const termios& a, const termios& b) {
  return a.c_iflag == b.c_iflag && a.c_oflag == b.c_oflag && a.c_cflag == b.c_cflag &&
         a.c_lflag == b.c_lflag && std::memcmp(a.c_cc, b.c_cc, sizeof a.c_cc) == 0;
}

bool running(pid_t pid) {
  const std::string stat = readFile("/proc/" + std::to_string(pid) + "/stat");
  const size_t paren = stat.rfind(')');
  return paren != std::string::npos && paren + 2 < stat.size() && stat[paren + 2] != 'Z';
}

pid_t pidIn(const fs::path& file) {
  const std::string text = readFile(file);
  return !text.empty() && text.back() == '\n' ? std::stoi(text) : 0;
}

std::string mousePress(int col, int row, int button) {
  return "\x1b[<" + std::to_string(button) + ";" + std::to_string(col + 1) + ";" +
         std::to_string(row + 1) + "M";
}
std::string mouseRelease(int col, int row, int button) {
  return "\x1b[<" + std::to_string(button) + ";" + std::to_string(col + 1) + ";" +
         std::to_string(row + 1) + "m";
}
std::string wheelUp(int col, int row) { return mousePress(col, row, 64); }
std::string wheelDown(int col, int row) { return mousePress(col, row, 65); }

standin::Reply heldStream(const std::vector<std::string>& fragments, int64_t toks, size_t after,
                          std::string gate) {
  standin::Reply r = standin::textStream(fragments, toks);
  // Step 0 is the status and headers; step k + 1 carries fragment k.
  if (after + 2 < r.steps.size()) r.gates[after + 2] = std::move(gate);
  return r;
}

std::vector<std::string> ownVariables() {
  std::vector<std::string> out;
  for (char** e = environ; e != nullptr && *e != nullptr; ++e) {
    const std::string_view kv(*e);
    if (kv.starts_with("VELMAR_")) out.emplace_back(kv.substr(0, kv.find('=')));
  }
  return out;
}

std::string today() {
  std::time_t now = std::time(nullptr);
  std::tm tm{};
  localtime_r(&now, &tm);
  char buf[16];
  std::strftime(buf, sizeof buf, "%Y-%m-%d", &tm);
  return buf;
}

void Session::SetUp() {
  // What the program's tools leave behind when it is killed ends with the
  // test, not after it.
  testsupport::adoptOrphans();
  ASSERT_TRUE(sandbox.ok());
  root = sandbox.root();
  home = sandbox.home();
  work = sandbox.work();
  ASSERT_TRUE(fs::exists(velmarPath)) << "build the velmar target first";
  ASSERT_TRUE(service.ok()) << "the stand-in service could not listen";
}

void Session::TearDown() {
  if (proc.running()) proc.kill();
  testsupport::endChildren();
  service.stop();
}

void Session::saveKey(const std::string& k, const std::string& extra) {
  fs::create_directories(dataDir());
  ::chmod(dataDir().c_str(), 0700);
  ASSERT_TRUE(testsupport::writeFile(dataFile("config.json"),
                                     R"({"auth":{"email":"","key":")" + k + R"("})" + extra + "}",
                                     0600));
}

nlohmann::json Session::dataJson(const std::string& name) const {
  return nlohmann::json::parse(readFile(dataFile(name)), nullptr, false);
}

std::vector<nlohmann::json> Session::auditRecords() const {
  std::vector<nlohmann::json> out;
  std::istringstream in(readFile(dataFile("audit.log")));
  for (std::string line; std::getline(in, line);)
    if (!line.empty()) out.push_back(nlohmann::json::parse(line, nullptr, false));
  return out;
}

testsupport::PtyOptions Session::options(int cols, int rows) const {
  testsupport::PtyOptions o;
  o.argv = {velmarPath};
  o.env = {{"HOME", home.string()},
           {"VELMAR_BASE_URL", service.baseURL()},
           {"TERM", "xterm-256color"},
           {"COLORTERM", "truecolor"},
           {"LANG", "C.UTF-8"}};
  // Requests go straight to the stand-in on 127.0.0.1, and nothing the
  // developer exported changes what the program does: a test sets its own.
  o.unsetEnv = {"http_proxy", "https_proxy", "HTTP_PROXY", "HTTPS_PROXY", "ALL_PROXY",
                "all_proxy", "NO_COLOR", "TMPDIR"};
  for (const std::string& name : ownVariables()) o.unsetEnv.push_back(name);
  o.cwd = work.string();
  o.cols = cols;
  o.rows = rows;
  return o;
}

void Session::useBuiltinService(testsupport::PtyOptions& o) {
  o.env.erase("VELMAR_BASE_URL");
  o.unsetEnv.push_back("VELMAR_BASE_URL");
}

void Session::startWith(const testsupport::PtyOptions& o) {
  proc = testsupport::PtyProcess();
  pending_.clear();
  screen = std::make_unique<testsupport::VtermScreen>(o.rows, o.cols);
  auto err = proc.start(o);
  ASSERT_FALSE(err.has_value()) << *err;
  before = proc.initialSettings();
}

void Session::startSignedIn(int cols, int rows) {
  saveKey();
  start(cols, rows);
  ASSERT_TRUE(waitText("Terminal AI Coding Agent")) << screenText();
}

void Session::pump(std::chrono::milliseconds wait) {
  pending_ += proc.read(wait);
  static constexpr std::string_view begin = "\x1b[?2026h", end = "\x1b[?2026l";
  size_t cut = pending_.size();
  const size_t lastBegin = pending_.rfind(begin);
  if (lastBegin != std::string::npos && pending_.find(end, lastBegin) == std::string::npos) cut = lastBegin;
  screen->feed(std::string_view(pending_).substr(0, cut));
  pending_.erase(0, cut);
}

void Session::flush() {
  pending_ += proc.read(0ms);
  screen->feed(pending_);
  pending_.clear();
}

bool Session::waitUntil(const std::function<bool()>& pred, std::chrono::milliseconds timeout) {
  return testsupport::waitUntil(
      [&] {
        pump(0ms);
        return pred();
      },
      timeout, [&](std::chrono::milliseconds slice) { pump(slice); });
}

bool Session::waitText(std::string_view s, std::chrono::milliseconds timeout) {
  return waitUntil([&] { return screen->contains(s); }, timeout);
}

bool Session::waitGone(std::string_view s, std::chrono::milliseconds timeout) {
  return waitUntil([&] { return !screen->contains(s); }, timeout);
}

void Session::type(std::string_view bytes) {
  if (!proc.write(bytes)) throw std::runtime_error("the program took no more input; " + screenText());
}

void Session::send(std::string_view line) {
  type(line);
  type(key::enter);
}

void Session::settle() {
  type("\xc2\xa7");
  ASSERT_TRUE(waitText("\xe2\x96\x8c \xc2\xa7")) << screenText();
  type(key::backspace);
  ASSERT_TRUE(waitGone("\xe2\x96\x8c \xc2\xa7")) << screenText();
}

std::vector<standin::Request> Session::turnRequests() const {
  std::vector<standin::Request> out;
  for (auto& r : service.requests())
    if (!r.isTitle()) out.push_back(r);
  return out;
}

std::string Session::requestLog() const {
  std::string out = "\nstand-in requests:";
  for (const auto& r : service.requests())
    out += "\n  " + r.method + " " + r.path + (r.isTitle() ? " (title)" : "") + ", " +
           std::to_string(r.body.size()) + " bytes";
  return out;
}

void Session::resize(int cols, int rows) {
  screen->resize(rows, cols);
  ASSERT_TRUE(proc.resize(cols, rows));
}

std::string Session::lastWords() const {
  const std::string_view out = proc.output();
  return testsupport::quoteControls(out.substr(out.size() > 600 ? out.size() - 600 : 0));
}

void Session::expectExitAndRestored(bool bySignal, int sig, std::chrono::milliseconds limit) {
  auto st = proc.waitExit(limit);
  ASSERT_TRUE(st.has_value()) << "the program did not exit; " << screenText();
  if (bySignal) {
    EXPECT_TRUE((st->signaled && st->signal == sig) || (st->exited && st->code == 128 + sig))
        << "exited " << st->exited << " code " << st->code << " signal " << st->signal;
  } else {
    EXPECT_TRUE(st->exited);
    EXPECT_EQ(st->code, 0) << "the program's last words: " << lastWords();
  }
  expectRestored();
}

void Session::expectRestored() {
  flush();
  const std::string& out = proc.output();
  SCOPED_TRACE("output ends: " + shown(out.substr(out.size() > 200 ? out.size() - 200 : 0)));
  EXPECT_FALSE(screen->altScreen()) << "still on the alternate screen";
  EXPECT_TRUE(screen->cursorVisible()) << "cursor left hidden";
  // Each mode switched on was switched off again, after its last switch-on.
  auto offAfterOn = [&](std::string_view on, std::string_view off) {
    auto lastOn = out.rfind(on);
    if (lastOn == std::string::npos) return true;
    auto lastOff = out.rfind(off);
    return lastOff != std::string::npos && lastOff > lastOn;
  };
  EXPECT_TRUE(offAfterOn(mouseOn, mouseOff)) << "mouse reporting left on";
  EXPECT_TRUE(offAfterOn("\x1b[?1006h", sgrMouseOff)) << "SGR mouse left on";
  EXPECT_TRUE(offAfterOn("\x1b[?2004h", pasteOff)) << "bracketed paste left on";
  EXPECT_TRUE(offAfterOn(altScreenOn, altScreenOff)) << "alternate screen left on";
  termios after{};
  ASSERT_EQ(tcgetattr(proc.masterFd(), &after), 0);
  EXPECT_TRUE(sameSettings(before, after)) << "line discipline not restored";
}
}  // namespace e2e
