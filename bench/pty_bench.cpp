// The whole program in a pseudo-terminal against the stand-in service:
// start to first frame, a long streamed reply (CPU time, whether the screen
// keeps up, peak memory) and idling on a long transcript (CPU time, wake-ups
// and the frames drawn). Figures come from /proc of the child.
//
//   pty_bench [--only start|stream|idle|flood] [--binary PATH]
//
// --binary runs another build of the program, to set figures of two builds
// side by side on one machine.
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "support/pty_process.h"
#include "support/standin.h"
#include "support/vterm_screen.h"

namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

std::string velmarPath = std::string(VELMAR_BINARY_DIR) + "/velmar";
const std::string key = "vk-velmar-benchKEY_0123456789-abcdefWXYZ";
constexpr int cols = 120;
constexpr int rows = 40;

std::string readFile(const fs::path& p) {
  std::ifstream f(p, std::ios::binary);
  std::stringstream ss;
  ss << f.rdbuf();
  return ss.str();
}

// User plus system CPU seconds of a running process.
double cpuSeconds(pid_t pid) {
  const std::string stat = readFile("/proc/" + std::to_string(pid) + "/stat");
  const size_t close = stat.rfind(')');
  if (close == std::string::npos) return -1;
  std::istringstream in(stat.substr(close + 2));
  std::string field;
  double ut = 0, st = 0;
  for (int i = 3; in >> field; ++i) {
    if (i == 14) ut = std::stod(field);
    if (i == 15) {
      st = std::stod(field);
      break;
    }
  }
  return (ut + st) / static_cast<double>(sysconf(_SC_CLK_TCK));
}

// CPU seconds of the live threads of a process, to the nanosecond.
double threadCpuSeconds(pid_t pid) {
  double total = 0;
  std::error_code ec;
  for (const auto& t : fs::directory_iterator("/proc/" + std::to_string(pid) + "/task", ec)) {
    std::istringstream in(readFile(t.path() / "schedstat"));
    double ns = 0;
    if (in >> ns) total += ns / 1e9;
  }
  return total;
}

// Voluntary context switches of the live threads of a process: how often
// they went to sleep, so about how often they woke.
long wakeUps(pid_t pid) {
  long total = 0;
  std::error_code ec;
  for (const auto& t : fs::directory_iterator("/proc/" + std::to_string(pid) + "/task", ec)) {
    std::istringstream in(readFile(t.path() / "status"));
    for (std::string line; std::getline(in, line);)
      if (line.rfind("voluntary_ctxt_switches:", 0) == 0) total += std::stol(line.substr(24));
  }
  return total;
}

// Peak resident memory of a running process, in MB.
double peakMB(pid_t pid) {
  std::istringstream in(readFile("/proc/" + std::to_string(pid) + "/status"));
  for (std::string line; std::getline(in, line);)
    if (line.rfind("VmHWM:", 0) == 0) return std::stod(line.substr(6)) / 1024;
  return -1;
}

struct Run {
  fs::path root;
  standin::Server service;
  testsupport::PtyProcess proc;
  std::unique_ptr<testsupport::VtermScreen> screen;

  Run() {
    std::string tmpl = (fs::temp_directory_path() / "velmar-bench-XXXXXX").string();
    if (::mkdtemp(tmpl.data())) root = tmpl;
    fs::create_directories(root / "home" / ".velmar");
    fs::create_directories(root / "work");
    ::chmod((root / "home" / ".velmar").c_str(), 0700);
    std::ofstream(root / "home" / ".velmar" / "config.json")
        << R"({"auth":{"email":"","key":")" << key << R"("}})";
    ::chmod((root / "home" / ".velmar" / "config.json").c_str(), 0600);
  }
  ~Run() {
    if (proc.running()) proc.kill();
    service.stop();
    std::error_code ec;
    fs::remove_all(root, ec);
  }

  std::optional<std::string> start() {
    testsupport::PtyOptions o;
    o.argv = {velmarPath};
    o.env = {{"HOME", (root / "home").string()},
             {"VELMAR_BASE_URL", service.baseURL()},
             {"TERM", "xterm-256color"},
             {"COLORTERM", "truecolor"},
             {"LANG", "C.UTF-8"}};
    o.unsetEnv = {"http_proxy", "https_proxy", "HTTP_PROXY", "HTTPS_PROXY", "ALL_PROXY",
                  "all_proxy", "NO_COLOR"};
    o.cwd = (root / "work").string();
    o.cols = cols;
    o.rows = rows;
    screen = std::make_unique<testsupport::VtermScreen>(rows, cols);
    return proc.start(o);
  }
  bool waitText(const std::string& s, std::chrono::milliseconds t = 20s) {
    return testsupport::waitFor(proc, *screen, [&] { return screen->contains(s); }, t);
  }
};

// 7. From the start of the process to its first frame, the best and the
// median of several starts.
void startup() {
  std::vector<double> ms, cpu;
  for (int i = 0; i < 9; ++i) {
    Run run;
    const auto t0 = Clock::now();
    if (auto err = run.start()) {
      std::printf("7. start: could not start: %s\n", err->c_str());
      return;
    }
    if (!run.waitText("Terminal AI Coding Agent", 10s)) {
      std::printf("7. start: no first frame\n");
      return;
    }
    ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
    cpu.push_back(1000 * threadCpuSeconds(run.proc.pid()));
  }
  std::sort(ms.begin(), ms.end());
  std::sort(cpu.begin(), cpu.end());
  std::printf("7. start to first frame: median %.1f ms, best %.1f ms wall over %zu starts "
              "(target < 30 ms); CPU used by then: median %.1f ms\n",
              ms[ms.size() / 2], ms.front(), ms.size(), cpu[cpu.size() / 2]);
}

// 5. A reply of 20,000 fragments of 4 bytes, sent as fast as the stand-in
// can.
void streaming() {
  Run run;
  std::vector<std::string> frags;
  const std::string text =
      "The build failed because the linker could not find the library; the fix is to add "
      "its folder to the search path.\n\n- check the version\n- run the tests again\n\n"
      "```bash\nmake clean && make -j8\n```\n\n";
  std::string all;
  while (all.size() < 80000) all += text;
  all.resize(80000 - 12);
  all += "\n\nEND-MARK-42";
  for (size_t at = 0; at < all.size(); at += 4) frags.push_back(all.substr(at, 4));
  run.service.push(standin::chatReply("Bench title").forTitle());
  run.service.push(standin::textStream(frags, 20000).forTurn());
  if (auto err = run.start()) {
    std::printf("5. stream: could not start: %s\n", err->c_str());
    return;
  }
  if (!run.waitText("Terminal AI Coding Agent")) {
    std::printf("5. stream: no home screen\n");
    return;
  }
  const double before = cpuSeconds(run.proc.pid());
  const auto t0 = Clock::now();
  run.proc.write("write it all down\r");
  const bool done = run.waitText("END-MARK-42", 60s) &&
                    testsupport::waitFor(run.proc, *run.screen,
                                         [&] { return !run.screen->contains("thinking"); }, 20s);
  const double wall = std::chrono::duration<double>(Clock::now() - t0).count();
  const double cpu = cpuSeconds(run.proc.pid()) - before;
  const double peak = peakMB(run.proc.pid());
  std::printf("5. 20,000 fragments (%zu bytes): %s in %.2f s wall; program CPU %.3f s "
              "(target < 0.5 s), CPU per fragment %.1f us; peak memory %.1f MB "
              "(target < 30 MB)\n",
              all.size(), done ? "shown to the end" : "NOT shown to the end", wall, cpu,
              cpu * 1e6 / static_cast<double>(frags.size()), peak);
}

// Lines of prose, about `bytes` in all, and a last line that marks the end.
std::vector<std::string> proseLines(size_t bytes) {
  std::vector<std::string> out;
  size_t total = 0;
  for (int i = 0; total < bytes; ++i) {
    std::string line = "Line " + std::to_string(i) +
                       ": the linker could not find the library, so add its folder to the path.\n";
    total += line.size();
    out.push_back(std::move(line));
  }
  out.push_back("\nFLOOD-END-MARK");
  return out;
}

// 8. A reply of 14 MB of prose lines sent as fast as the stand-in can: peak
// memory, time to show it all, how long a typed key waits to show while it
// streams, and how long ctrl+c takes to end the program in the middle of it.
void flood() {
  const std::vector<std::string> lines = proseLines(14000000);
  size_t size = 0;
  for (const auto& l : lines) size += l.size();
  {
    Run run;
    run.service.push(standin::chatReply("Bench title").forTitle());
    run.service.push(standin::textStream(lines, 1000).forTurn());
    if (run.start() || !run.waitText("Terminal AI Coding Agent")) {
      std::printf("8. flood: could not start\n");
      return;
    }
    const double before = cpuSeconds(run.proc.pid());
    const auto t0 = Clock::now();
    run.proc.write("flood me\r");
    run.waitText("Line 0:", 20s);
    // Keys typed while the reply streams: from the write to the frame that
    // shows them in the input box.
    std::vector<double> keyMs;
    for (int i = 0; i < 5 && !run.screen->contains("FLOOD-END-MARK"); ++i) {
      const auto k0 = Clock::now();
      run.proc.write("\xc2\xa7");
      if (!run.waitText("\xe2\x96\x8c \xc2\xa7", 20s)) break;
      keyMs.push_back(std::chrono::duration<double, std::milli>(Clock::now() - k0).count());
      run.proc.write("\x7f");
      testsupport::waitFor(
          run.proc, *run.screen, [&] { return !run.screen->contains("\xe2\x96\x8c \xc2\xa7"); },
          20s);
    }
    const bool done =
        run.waitText("FLOOD-END-MARK", 180s) &&
        testsupport::waitFor(
            run.proc, *run.screen, [&] { return !run.screen->contains("thinking"); }, 60s);
    const double wall = std::chrono::duration<double>(Clock::now() - t0).count();
    const double cpu = cpuSeconds(run.proc.pid()) - before;
    const double peak = peakMB(run.proc.pid());
    const double mb = static_cast<double>(size) / 1e6;
    std::sort(keyMs.begin(), keyMs.end());
    std::printf(
        "8. 14 MB reply of prose lines (%zu lines): %s in %.1f s wall, CPU %.1f s; peak "
        "memory %.1f MB (target <= 3 x %.1f + 30 = %.0f MB); a key typed meanwhile shows "
        "after %.0f ms at worst, median %.0f ms over %zu keys\n",
        lines.size(), done ? "shown to the end" : "NOT shown to the end", wall, cpu, peak, mb,
        3 * mb + 30, keyMs.empty() ? -1.0 : keyMs.back(),
        keyMs.empty() ? -1.0 : keyMs[keyMs.size() / 2], keyMs.size());
  }
  {
    Run run;
    run.service.push(standin::chatReply("Bench title").forTitle());
    run.service.push(standin::textStream(lines, 1000).forTurn());
    if (run.start() || !run.waitText("Terminal AI Coding Agent")) return;
    run.proc.write("flood me\r");
    run.waitText("Line 0:", 20s);
    // Let the flood get going, then interrupt it.
    testsupport::waitFor(
        run.proc, *run.screen, [] { return false; }, 500ms);
    const auto c0 = Clock::now();
    run.proc.write("\x03");
    const auto st = run.proc.waitExit(20s);
    const double ms = std::chrono::duration<double, std::milli>(Clock::now() - c0).count();
    std::printf("8. ctrl+c in the middle of the flood: %s after %.0f ms (target < 200 ms)\n",
                st ? "ended" : "NOT ended", ms);
  }
}

// 6. Idle on the chat screen with 1,000 entries for 10 s: CPU time (to the
// nanosecond) and wake-ups, and the frames drawn, each read through the
// headless terminal: with only the cursor blinking, they take turns between
// two screens that differ in that one cell, a turn every 6 ticks.
void idle() {
  Run run;
  if (auto err = run.start()) {
    std::printf("6. idle: could not start: %s\n", err->c_str());
    return;
  }
  if (!run.waitText("Terminal AI Coding Agent")) {
    std::printf("6. idle: no home screen\n");
    return;
  }
  // Each direct run adds two entries: the echo line and the tool card.
  std::string typed;
  for (int i = 0; i < 500; ++i) typed += "/run seq 1 " + std::to_string(i % 40 + 1) + "\r";
  typed += "/run echo LAST-ENTRY\r";
  run.proc.write(typed);
  if (!run.waitText("echo LAST-ENTRY", 60s)) {
    std::printf("6. idle: the transcript did not fill\n");
    return;
  }
  // Let the last frames settle, then watch.
  testsupport::waitFor(run.proc, *run.screen, [] { return false; }, 1s);
  const pid_t pid = run.proc.pid();
  const double before = threadCpuSeconds(pid);
  const long wakesBefore = wakeUps(pid);
  const auto t0 = Clock::now();
  std::string out;
  while (Clock::now() - t0 < 10s) out += run.proc.read(200ms);
  const double secs = std::chrono::duration<double>(Clock::now() - t0).count();
  const double cpu = threadCpuSeconds(pid) - before;
  const long wakes = wakeUps(pid) - wakesBefore;

  // The screen after each frame; frames end with the end of synchronized
  // output.
  const std::string frameEnd = "\x1b[?2026l";
  std::vector<std::string> shots{run.screen->text()};
  size_t from = 0;
  for (size_t end = out.find(frameEnd); end != std::string::npos;
       end = out.find(frameEnd, end + 1)) {
    run.screen->feed(std::string_view(out).substr(from, end + frameEnd.size() - from));
    from = end + frameEnd.size();
    shots.push_back(run.screen->text());
  }
  // A screen with the cursor cell blank, rows without trailing blanks.
  const auto blank = [](const std::string& shot) {
    std::string out, row;
    std::istringstream in(shot);
    while (std::getline(in, row)) {
      for (size_t at = row.find("\u258f"); at != std::string::npos; at = row.find("\u258f", at))
        row.replace(at, 3, " ");
      row.erase(row.find_last_not_of(' ') + 1);
      out += row + "\n";
    }
    return out;
  };
  bool blinkOnly = shots.size() >= 3;
  for (size_t i = 1; blinkOnly && i < shots.size(); ++i)
    blinkOnly = shots[i] != shots[i - 1] && (i < 2 || shots[i] == shots[i - 2]) &&
                blank(shots[i]) == blank(shots[0]);
  const double ticks = secs / 0.09;
  std::printf("6. idle 10 s on 1,001 entries: CPU %.4f s per 10 s (target <= 0.005 s), "
              "%.2f %% of one core; %ld wake-ups; %zu frames over %.0f ticks (one per %.1f "
              "ticks), %s\n",
              cpu * 10 / secs, 100 * cpu / secs, wakes, shots.size() - 1, ticks,
              ticks / static_cast<double>(std::max<size_t>(shots.size() - 1, 1)),
              blinkOnly ? "taking turns between two screens that differ in the cursor cell alone"
                        : "NOT only the cursor blinking");
}

}  // namespace

int main(int argc, char** argv) {
  std::string only;
  for (int i = 1; i < argc; i += 2) {
    const std::string flag = argv[i];
    if (i + 1 < argc && flag == "--only") {
      only = argv[i + 1];
    } else if (i + 1 < argc && flag == "--binary") {
      velmarPath = argv[i + 1];
    } else {
      std::printf("usage: pty_bench [--only start|stream|idle|flood] [--binary PATH]\n");
      return 2;
    }
  }
  if (!fs::exists(velmarPath)) {
    std::printf("build the velmar target first (%s)\n", velmarPath.c_str());
    return 1;
  }
  std::printf("Whole program in a %d x %d pseudo-terminal (%s)\n", cols, rows, velmarPath.c_str());
  const std::pair<const char*, void (*)()> parts[] = {
      {"start", startup}, {"stream", streaming}, {"idle", idle}, {"flood", flood}};
  for (const auto& [name, part] : parts)
    if (only.empty() || only == name) part();
  return 0;
}
