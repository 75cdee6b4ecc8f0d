// The processes the tools start belong to the program: it adopts every one of
// them (however detached), collects those that end, and ends the rest when it
// ends itself.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <mutex>

// Makes the program the reaper of everything its tools start (a process whose
// parent ends is handed to us instead of to init), and arms a crash handler
// that kills them before the crash takes its course. From then on every
// exited child that no runner waits for is collected by reapOrphans.
// Call once at start, before the terminal's own signal handlers.
void adoptToolProcesses();

// Collects exited children that no runner is waiting for; does nothing until
// adoptToolProcesses was called.
void reapOrphans();

// Ends every process the tools started, detached or not: SIGTERM, then
// SIGKILL after `grace`, bounded in time; no command starts afterwards.
void endToolProcesses(std::chrono::milliseconds grace = std::chrono::seconds(1));

// Whether the program is ending; a runner that starts a command then kills it
// at once.
bool toolsEnding();

// A runner registers its child under this lock, taken before fork, so the
// child can never be collected by reapOrphans before the runner waits for it.
std::unique_lock<std::mutex> spawnLock();
// Marks `pid` as waited for by a runner; returns a slot for untrackChild.
size_t trackChild(pid_t pid);
// Call after the runner has collected the child itself.
void untrackChild(size_t slot);
// A process of the program's own that the sweeps at the end (and the crash
// handler's) leave alone and that reapOrphans does not collect: an audit
// witness (tools/audit.h), which must outlive a crash to do its work.
// Register it under spawnLock, taken before fork. Returns a slot for
// unspareProcess; with every slot taken nothing is spared, and the witness
// may be ended with the rest.
size_t spareProcess(pid_t pid);
void unspareProcess(size_t slot);
// Sends `sig` to the process group of every tracked child.
void signalTrackedGroups(int sig);

// One line of the process table.
struct ProcEntry {
  pid_t pid = 0;
  pid_t ppid = 0;
  bool exited = false;  // a zombie, or dead and about to vanish
};

// The live (not exited) descendants of `root` among `procs`, written to
// `out` (at most `cap`); returns how many. Sorts `procs` by pid. Allocates
// nothing, so the crash handler can use it.
size_t liveDescendants(ProcEntry* procs, size_t n, pid_t root, pid_t* out, size_t cap);
