#include "tools/sandbox.h"

#include <errno.h>
#include <fcntl.h>
#include <fmt/format.h>
#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/landlock.h>
#include <linux/seccomp.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <array>
#include <cstddef>
#include <cstdlib>
#include <cstring>

#include "state/config.h"

namespace {

constexpr const char* sandboxEnv = "VELMAR_SANDBOX";

// Rights of newer Landlock ABIs that older kernel headers do not name.
constexpr __u64 accessTruncate = 1ULL << 14;  // ABI 3
constexpr __u64 accessIoctlDev = 1ULL << 15;  // ABI 5

// Devices a confined command may still write to.
constexpr std::array<const char*, 4> writableDevices = {"/dev/null", "/dev/zero", "/dev/random",
                                                        "/dev/urandom"};

#if defined(__x86_64__)
constexpr __u32 nativeArch = AUDIT_ARCH_X86_64;
#elif defined(__aarch64__)
constexpr __u32 nativeArch = AUDIT_ARCH_AARCH64;
#else
constexpr __u32 nativeArch = 0;
#endif

constexpr __u32 denied = SECCOMP_RET_ERRNO | EACCES;

// socket() is allowed for AF_UNIX only. io_uring could open sockets behind
// the filter's back, and a system call of another ABI (32-bit code) could
// reach socketcall, so both are denied outright.
const sock_filter offlineFilter[] = {
    BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, arch)),
    BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, nativeArch, 1, 0),
    BPF_STMT(BPF_RET | BPF_K, denied),
    BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
#if defined(__x86_64__)
    BPF_JUMP(BPF_JMP | BPF_JGE | BPF_K, 0x40000000, 0, 1),  // the x32 ABI
    BPF_STMT(BPF_RET | BPF_K, denied),
#endif
    BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_io_uring_setup, 0, 1),
    BPF_STMT(BPF_RET | BPF_K, denied),
    BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_socket, 1, 0),
    BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
    // The family: the low half of the first argument (little-endian).
    BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, args[0])),
    BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, AF_UNIX, 0, 1),
    BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
    BPF_STMT(BPF_RET | BPF_K, denied),
};

// Every right that changes the file system, as far as the ABI knows it;
// reading and running stay free.
__u64 writeRights(int abi) {
  __u64 rights = LANDLOCK_ACCESS_FS_WRITE_FILE | LANDLOCK_ACCESS_FS_REMOVE_DIR |
                 LANDLOCK_ACCESS_FS_REMOVE_FILE | LANDLOCK_ACCESS_FS_MAKE_CHAR |
                 LANDLOCK_ACCESS_FS_MAKE_DIR | LANDLOCK_ACCESS_FS_MAKE_REG |
                 LANDLOCK_ACCESS_FS_MAKE_SOCK | LANDLOCK_ACCESS_FS_MAKE_FIFO |
                 LANDLOCK_ACCESS_FS_MAKE_BLOCK | LANDLOCK_ACCESS_FS_MAKE_SYM;
  if (abi >= 2) rights |= LANDLOCK_ACCESS_FS_REFER;
  if (abi >= 3) rights |= accessTruncate;
  // Also ioctl on devices: a device opened by name (the user's terminal)
  // takes no TIOCSTI.
  if (abi >= 5) rights |= accessIoctlDev;
  return rights;
}

// Allows `rights` beneath the folder open as `fd` (closed here), named
// `path` in messages.
std::optional<std::string> allowBeneath(int rulesetFd, int fd, const char* path, __u64 rights) {
  landlock_path_beneath_attr rule{};
  rule.allowed_access = rights;
  rule.parent_fd = fd;
  const long r = ::syscall(SYS_landlock_add_rule, rulesetFd, LANDLOCK_RULE_PATH_BENEATH, &rule, 0);
  const int err = errno;
  ::close(fd);
  if (r != 0)
    return fmt::format("sandbox: cannot allow writing to {}: {}", path, std::strerror(err));
  return std::nullopt;
}

// Allows `rights` beneath `path`. A path that does not exist is skipped
// when `optional`; otherwise its absence is the error text.
std::optional<std::string> allow(int rulesetFd, const char* path, __u64 rights, bool optional) {
  const int fd = ::open(path, O_PATH | O_CLOEXEC);
  if (fd < 0) {
    if (optional) return std::nullopt;
    return fmt::format("sandbox: cannot open {}: {}", path, std::strerror(errno));
  }
  return allowBeneath(rulesetFd, fd, path, rights);
}

std::string unknownMode(std::string_view value, std::string_view where) {
  return fmt::format("unknown sandbox mode {:?} in {} (choose off, workspace or workspace-offline)",
                     value, where);
}

}  // namespace

std::string_view sandboxName(SandboxMode mode) {
  switch (mode) {
    case SandboxMode::off:
      return "off";
    case SandboxMode::workspace:
      return "workspace";
    case SandboxMode::workspaceOffline:
      return "workspace-offline";
  }
  return "off";
}

std::optional<SandboxMode> parseSandboxMode(std::string_view name) {
  for (const auto m : {SandboxMode::off, SandboxMode::workspace, SandboxMode::workspaceOffline}) {
    if (sandboxName(m) == name) return m;
  }
  return std::nullopt;
}

std::variant<SandboxMode, std::string> chooseSandbox(const SandboxSources& sources) {
  const std::pair<const std::optional<std::string>*, std::string_view> order[] = {
      {&sources.flag, "--sandbox"},
      {&sources.env, sandboxEnv},
      {&sources.config, "config.json"},
  };
  for (const auto& [value, where] : order) {
    if (!*value) continue;
    if (const auto m = parseSandboxMode(**value)) return *m;
    return unknownMode(**value, where);
  }
  return SandboxMode::off;
}

KernelSupport probeKernel() {
  KernelSupport k;
  const long abi =
      ::syscall(SYS_landlock_create_ruleset, nullptr, 0, LANDLOCK_CREATE_RULESET_VERSION);
  k.landlockAbi = abi > 0 ? static_cast<int>(abi) : 0;
  // EINVAL when the kernel was built without seccomp.
  k.seccomp = nativeArch != 0 && ::prctl(PR_GET_SECCOMP, 0, 0, 0, 0) >= 0;
  return k;
}

std::optional<std::string> sandboxRefusal(SandboxMode mode, const KernelSupport& kernel) {
  if (mode == SandboxMode::off) return std::nullopt;
  if (kernel.landlockAbi < 1) {
    return fmt::format(
        "the sandbox mode {} cannot be enforced: this kernel offers no Landlock (Linux 5.13 or "
        "later, with Landlock enabled)",
        sandboxName(mode));
  }
  if (mode == SandboxMode::workspaceOffline && !kernel.seccomp) {
    return fmt::format(
        "the sandbox mode {} cannot be enforced: this kernel cannot filter system calls (seccomp)",
        sandboxName(mode));
  }
  return std::nullopt;
}

std::variant<Sandbox, std::string> configureSandbox(const std::string& dataDir,
                                                    const std::optional<std::string>& flag) {
  SandboxSources sources;
  sources.flag = flag;
  if (const char* env = std::getenv(sandboxEnv); env != nullptr && *env != '\0') sources.env = env;
  if (const auto v = configValue(loadConfig(dataDir), "sandbox"); v.is_string()) {
    sources.config = v.get<std::string>();
  }
  const auto chosen = chooseSandbox(sources);
  if (const auto* err = std::get_if<std::string>(&chosen)) return "velmar: " + *err;
  const SandboxMode mode = std::get<SandboxMode>(chosen);
  const KernelSupport kernel = probeKernel();
  if (auto refusal = sandboxRefusal(mode, kernel)) return "velmar: " + *refusal;
  return Sandbox{mode, kernel.landlockAbi};
}

PreparedSandbox::~PreparedSandbox() {
  if (rulesetFd_ >= 0) ::close(rulesetFd_);
}

PreparedSandbox::PreparedSandbox(PreparedSandbox&& other) noexcept
    : rulesetFd_(other.rulesetFd_), landlock_(other.landlock_), offline_(other.offline_) {
  other.rulesetFd_ = -1;
}

std::variant<PreparedSandbox, std::string> PreparedSandbox::prepare(
    const Sandbox& sandbox, const std::string& workDir, const std::optional<DirId>& workDirId) {
  PreparedSandbox s;
  const SandboxMode mode = sandbox.mode;
  if (mode == SandboxMode::off) return s;
  const __u64 rights = writeRights(sandbox.landlockAbi);
  landlock_ruleset_attr attr{};
  attr.handled_access_fs = rights;
  const long fd = ::syscall(SYS_landlock_create_ruleset, &attr, sizeof attr, 0);
  if (fd < 0) return fmt::format("sandbox: cannot create the rules: {}", std::strerror(errno));
  s.rulesetFd_ = static_cast<int>(fd);
  s.landlock_ = true;
  s.offline_ = mode == SandboxMode::workspaceOffline;

  if (workDir.empty()) return std::string("sandbox: the working folder is not known");
  // The folder the program started in, not whatever its name leads to now.
  const int workFd = openDirAs(workDir, workDirId);
  if (workFd < 0 && errno == ESTALE)
    return fmt::format("sandbox: the working folder {} was moved or replaced", workDir);
  if (workFd < 0)
    return fmt::format("sandbox: cannot open {}: {}", workDir, std::strerror(errno));
  if (auto err = allowBeneath(s.rulesetFd_, workFd, workDir.c_str(), rights)) return *err;
  const char* tmp = std::getenv("TMPDIR");
  if (auto err = allow(s.rulesetFd_, tmp != nullptr && *tmp != '\0' ? tmp : "/tmp", rights, true)) {
    return *err;
  }
  const __u64 deviceRights =
      rights & (LANDLOCK_ACCESS_FS_WRITE_FILE | accessTruncate | accessIoctlDev);
  for (const char* dev : writableDevices) {
    if (auto err = allow(s.rulesetFd_, dev, deviceRights, true)) return *err;
  }
  return s;
}

bool PreparedSandbox::enter() const {
  if (!landlock_) return true;
  // Required to confine ourselves without privileges, and it keeps a
  // set-user-id program from shedding the rules.
  if (::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0) return false;
  if (::syscall(SYS_landlock_restrict_self, rulesetFd_, 0) != 0) return false;
  if (offline_) {
    sock_fprog prog{};
    prog.len = static_cast<unsigned short>(std::size(offlineFilter));
    prog.filter = const_cast<sock_filter*>(offlineFilter);
    if (::prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &prog, 0, 0) != 0) return false;
  }
  return true;
}
