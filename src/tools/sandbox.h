// An optional sandbox that the kernel enforces on every tool command: with
// Landlock the command may read everything but write only in the working
// folder, the temporary folder and a few harmless devices; offline, a seccomp
// filter also denies it every socket but a local (Unix) one. The program
// itself is never restricted: the rules are applied in the command's process
// just before it starts.
#pragma once

#include <linux/filter.h>

#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "tools/beneath.h"

enum class SandboxMode { off, workspace, workspaceOffline };

// "off", "workspace" or "workspace-offline".
std::string_view sandboxName(SandboxMode mode);
std::optional<SandboxMode> parseSandboxMode(std::string_view name);

// Where the mode is chosen, strongest first: --sandbox, VELMAR_SANDBOX, the
// "sandbox" member of config.json; none of them means off. An unknown name
// in any of them is an error naming its source.
struct SandboxSources {
  std::optional<std::string> flag;
  std::optional<std::string> env;
  std::optional<std::string> config;  // only when the member is a string
};
std::variant<SandboxMode, std::string> chooseSandbox(const SandboxSources& sources);

// What the kernel offers: the Landlock ABI version (0 without Landlock),
// whether seccomp filters can be installed, and whether a command may have
// mounts of its own (a mount namespace, through a user namespace unless the
// program may make one itself) to see everything outside its writable
// folders read-only.
struct KernelSupport {
  int landlockAbi = 0;
  bool seccomp = false;
  bool ownMounts = false;
};
KernelSupport probeKernel();

// Why `mode` cannot be enforced with what the kernel offers; nothing when
// it can. A mode that cannot be enforced is refused, never run unconfined.
std::optional<std::string> sandboxRefusal(SandboxMode mode, const KernelSupport& kernel);

// The sandbox tool commands run in: the mode, the Landlock ABI whose rights
// the rules name, and whether the command sees every mount read-only but
// its writable folders' (and the data folder read-only always), so that it
// cannot change the mode, owner, times or extended attributes of anything
// else, which Landlock does not confine. Worked out once at start and handed
// to every run.
struct Sandbox {
  SandboxMode mode = SandboxMode::off;
  int landlockAbi = 0;
  bool readOnlyOutside = false;
  bool operator==(const Sandbox&) const = default;
};

// Chooses the mode from the command line's value, VELMAR_SANDBOX and
// config.json in the data folder `dataDir` and checks it against this
// kernel. The error text (one line, for standard error) when the mode is
// unknown or cannot be enforced.
std::variant<Sandbox, std::string> configureSandbox(const std::string& dataDir,
                                                    const std::optional<std::string>& flag);

// A folder known by its name and by which folder that name led to.
struct Place {
  std::string path;
  std::optional<DirId> id;
};

// The lines of /proc/self/uid_map and gid_map that map only the user and the
// group the program runs as.
struct IdMaps {
  std::string uid;
  std::string gid;
};

// The sandbox of one command, built before its process starts (which may
// allocate) so that the process itself only has to enter it (which may not).
class PreparedSandbox {
 public:
  PreparedSandbox() = default;
  ~PreparedSandbox();
  PreparedSandbox(PreparedSandbox&& other) noexcept;
  PreparedSandbox& operator=(PreparedSandbox&&) = delete;
  PreparedSandbox(const PreparedSandbox&) = delete;
  PreparedSandbox& operator=(const PreparedSandbox&) = delete;

  // Builds the rules of `sandbox` for the working folder `workDir` and the
  // data folder `dataDir`; an error text when they cannot be built (the
  // command must not run).
  static std::variant<PreparedSandbox, std::string> prepare(const Sandbox& sandbox,
                                                            const std::string& workDir,
                                                            const std::optional<DirId>& workDirId,
                                                            const std::string& dataDir = "");

  // In the command's process, between fork and exec: only system calls.
  // False when the sandbox could not be entered (the command must not run).
  bool enter() const;

 private:
  // In a mount namespace of its own, with every mount read-only but the
  // writable folders', and the current folder entered again through them.
  bool enterReadOnlyView() const;
  bool mountReadOnlyView() const;

  int rulesetFd_ = -1;
  bool landlock_ = false;
  std::vector<sock_filter> filter_;  // the system call filter; none when empty
  bool readOnlyOutside_ = false;
  IdMaps maps_;
  std::vector<Place> writable_;  // stay writable
  std::optional<Place> data_;    // read-only even inside a writable folder
};
