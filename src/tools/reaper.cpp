#include "tools/reaper.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <thread>
#include <vector>

namespace {

std::mutex spawnMutex;
// Children a runner waits for. Lock-free slots, so that ending the program
// never waits for a runner.
std::array<std::atomic<pid_t>, 64> tracked{};
std::atomic<bool> ending{false};
std::atomic<bool> adopted{false};

bool isTracked(pid_t pid) {
  for (const auto& t : tracked) {
    if (t.load() == pid) return true;
  }
  return false;
}

// Processes of our own that the sweeps leave alone and waits for itself.
std::array<std::atomic<pid_t>, 64> spared{};

bool isSpared(pid_t pid) {
  for (const auto& s : spared) {
    if (s.load() == pid) return true;
  }
  return false;
}

// Parses "pid (comm) S ppid ..." from the start of /proc/N/stat. The name may
// hold spaces and parentheses, so the fields are read after the last ")".
bool parseStat(const char* buf, size_t len, ProcEntry& e) {
  size_t close = len;
  for (size_t i = 0; i < len; ++i) {
    if (buf[i] == ')') close = i;
  }
  if (close + 4 >= len) return false;
  const char state = buf[close + 2];
  pid_t ppid = 0;
  size_t i = close + 4;
  if (i >= len || buf[i] < '0' || buf[i] > '9') return false;
  for (; i < len && buf[i] >= '0' && buf[i] <= '9'; ++i) ppid = ppid * 10 + (buf[i] - '0');
  e.ppid = ppid;
  e.exited = state == 'Z' || state == 'X' || state == 'x';
  return true;
}

// The process table from /proc, with nothing but system calls and the
// caller's buffer, so that it also serves the crash handler. Returns the
// number of entries, `cap` when the buffer was too small.
size_t readProcTable(ProcEntry* out, size_t cap) {
  const int dir = ::open("/proc", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir < 0) return 0;
  alignas(8) char ents[4096];
  size_t n = 0;
  while (n < cap) {
    const long got = ::syscall(SYS_getdents64, dir, ents, sizeof ents);
    if (got <= 0) break;
    for (long off = 0; off < got && n < cap;) {
      const auto* d = reinterpret_cast<const struct dirent64*>(ents + off);
      off += d->d_reclen;
      pid_t pid = 0;
      const char* name = d->d_name;
      if (*name == '\0') continue;
      for (; *name >= '0' && *name <= '9'; ++name) pid = pid * 10 + (*name - '0');
      if (*name != '\0' || pid <= 0) continue;
      char path[32] = "/proc/";
      char digits[16];
      int k = 0;
      for (pid_t v = pid; v > 0; v /= 10) digits[k++] = static_cast<char>('0' + v % 10);
      size_t p = 6;
      while (k > 0) path[p++] = digits[--k];
      for (const char* s = "/stat"; *s != '\0';) path[p++] = *s++;
      path[p] = '\0';
      const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
      if (fd < 0) continue;  // ended meanwhile
      // The state and the parent come well within the first bytes.
      char buf[160];
      const ssize_t len = ::read(fd, buf, sizeof buf);
      ::close(fd);
      ProcEntry e;
      e.pid = pid;
      if (len > 0 && parseStat(buf, static_cast<size_t>(len), e)) out[n++] = e;
    }
  }
  ::close(dir);
  return n;
}

// The live descendants of this process, read afresh.
std::vector<pid_t> ourLiveDescendants() {
  std::vector<ProcEntry> procs(4096);
  size_t n;
  while ((n = readProcTable(procs.data(), procs.size())) == procs.size()) {
    procs.resize(procs.size() * 2);
  }
  std::vector<pid_t> out(n);
  out.resize(liveDescendants(procs.data(), n, ::getpid(), out.data(), out.size()));
  return out;
}

void signalAll(const std::vector<pid_t>& pids, int sig) {
  for (const pid_t p : pids) ::kill(p, sig);
}

// Room for the crash handler, which may not allocate.
constexpr size_t crashCap = 16384;
ProcEntry crashProcs[crashCap];
pid_t crashPids[crashCap];

// Kills what the tools started with SIGKILL and nothing that allocates; a
// second sweep takes children that were re-parented or forked meanwhile.
void onCrash(int sig) {
  const int saved = errno;
  for (int sweep = 0; sweep < 2; ++sweep) {
    const size_t n = readProcTable(crashProcs, crashCap);
    const size_t k = liveDescendants(crashProcs, n, ::getpid(), crashPids, crashCap);
    for (size_t i = 0; i < k; ++i) ::kill(crashPids[i], SIGKILL);
  }
  errno = saved;
  ::signal(sig, SIG_DFL);
  ::raise(sig);
}

constexpr int crashSignals[] = {SIGSEGV, SIGABRT, SIGBUS, SIGFPE, SIGILL, SIGSYS, SIGTRAP};

}  // namespace

void adoptToolProcesses() {
  ::prctl(PR_SET_CHILD_SUBREAPER, 1, 0, 0, 0);
  adopted.store(true);
  // The terminal's crash handler hands the signal on to the one it found,
  // which is this.
  struct sigaction sa {};
  sa.sa_handler = onCrash;
  sigemptyset(&sa.sa_mask);
  for (const int s : crashSignals) ::sigaction(s, &sa, nullptr);
}

void reapOrphans() {
  if (!adopted.load()) return;
  const std::lock_guard lk(spawnMutex);
  while (true) {
    siginfo_t info{};
    // Peek first: a child that a runner waits for keeps its status.
    if (::waitid(P_ALL, 0, &info, WEXITED | WNOHANG | WNOWAIT) != 0 || info.si_pid == 0) return;
    if (!isTracked(info.si_pid) && !isSpared(info.si_pid)) {
      ::waitpid(info.si_pid, nullptr, WNOHANG);
      continue;
    }
    // The first exited child is a runner's: look past it in the table.
    bool took = false;
    std::vector<ProcEntry> procs(4096);
    const size_t n = readProcTable(procs.data(), procs.size());
    for (size_t i = 0; i < n; ++i) {
      const ProcEntry& e = procs[i];
      if (e.ppid == ::getpid() && e.exited && !isTracked(e.pid) && !isSpared(e.pid)) {
        took |= ::waitpid(e.pid, nullptr, WNOHANG) == e.pid;
      }
    }
    if (!took) return;
  }
}

void endToolProcesses(std::chrono::milliseconds grace) {
  using Clock = std::chrono::steady_clock;
  using namespace std::chrono_literals;
  ending.store(true);
  signalTrackedGroups(SIGTERM);
  const auto termUntil = Clock::now() + grace;
  // New processes may appear while the old ones end (a shell's trap, a
  // child re-parented to us): every round signals what is alive now.
  while (true) {
    reapOrphans();
    const auto live = ourLiveDescendants();
    if (live.empty()) return;
    if (Clock::now() >= termUntil) break;
    signalAll(live, SIGTERM);
    std::this_thread::sleep_for(10ms);
  }
  const auto killUntil = Clock::now() + 1s;
  while (Clock::now() < killUntil) {
    signalTrackedGroups(SIGKILL);
    const auto live = ourLiveDescendants();
    if (live.empty()) break;
    signalAll(live, SIGKILL);
    reapOrphans();
    std::this_thread::sleep_for(5ms);
  }
  reapOrphans();
}

bool toolsEnding() {
  return ending.load();
}

std::unique_lock<std::mutex> spawnLock() {
  return std::unique_lock(spawnMutex);
}

size_t trackChild(pid_t pid) {
  for (size_t i = 0; i < tracked.size(); ++i) {
    pid_t free = 0;
    if (tracked[i].compare_exchange_strong(free, pid)) return i;
  }
  return tracked.size();
}

void untrackChild(size_t slot) {
  if (slot < tracked.size()) tracked[slot].store(0);
}

size_t spareProcess(pid_t pid) {
  for (size_t i = 0; i < spared.size(); ++i) {
    pid_t free = 0;
    if (spared[i].compare_exchange_strong(free, pid)) return i;
  }
  return spared.size();
}

void unspareProcess(size_t slot) {
  if (slot < spared.size()) spared[slot].store(0);
}

void signalTrackedGroups(int sig) {
  for (const auto& t : tracked) {
    const pid_t p = t.load();
    if (p > 0) {
      ::kill(-p, sig);
      ::kill(p, sig);
    }
  }
}

size_t liveDescendants(ProcEntry* procs, size_t n, pid_t root, pid_t* out, size_t cap) {
  std::sort(procs, procs + n, [](const ProcEntry& a, const ProcEntry& b) { return a.pid < b.pid; });
  auto find = [&](pid_t pid) -> const ProcEntry* {
    const ProcEntry* it = std::lower_bound(procs, procs + n, pid,
                                           [](const ProcEntry& e, pid_t p) { return e.pid < p; });
    return it != procs + n && it->pid == pid ? it : nullptr;
  };
  size_t k = 0;
  for (size_t i = 0; i < n && k < cap; ++i) {
    if (procs[i].exited || procs[i].pid == root || isSpared(procs[i].pid)) continue;
    // Up the parent chain; the bound guards against a loop in a table read
    // while pids were reused.
    pid_t p = procs[i].ppid;
    for (int hops = 0; hops < 4096 && p > 0 && p != root; ++hops) {
      const ProcEntry* parent = find(p);
      p = parent != nullptr ? parent->ppid : 0;
    }
    if (p == root) out[k++] = procs[i].pid;
  }
  return k;
}
