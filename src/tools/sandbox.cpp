#include "tools/sandbox.h"

#include <errno.h>
#include <fcntl.h>
#include <fmt/format.h>
#include <linux/filter.h>
#include <linux/landlock.h>
#include <linux/seccomp.h>
#include <sched.h>
#include <seccomp.h>
#include <sys/mman.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <climits>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "state/config.h"

namespace {

constexpr const char* sandboxEnv = "VELMAR_SANDBOX";

// Rights of newer Landlock ABIs that older kernel headers do not name.
constexpr __u64 accessTruncate = 1ULL << 14;  // ABI 3
constexpr __u64 accessIoctlDev = 1ULL << 15;  // ABI 5

// The rules' attributes as ABI 6 knows them; older headers name only the
// first member. Scoped signals: a confined command may signal only the
// processes of its own tree, not the program nor anything else of the user.
struct RulesetAttr {
  __u64 handledAccessFs = 0;
  __u64 handledAccessNet = 0;
  __u64 scoped = 0;
};
constexpr __u64 scopeSignal = 1ULL << 1;  // ABI 6

// Devices a confined command may still write to.
constexpr std::array<const char*, 4> writableDevices = {"/dev/null", "/dev/zero", "/dev/random",
                                                        "/dev/urandom"};

constexpr std::uint32_t denied = SCMP_ACT_ERRNO(EACCES);

// The 32-bit ABI this machine's kernel also runs; its system calls pass the
// same rules. Any other ABI (x32 included) is denied every call.
#if defined(__x86_64__)
constexpr std::uint32_t compatArch = SCMP_ARCH_X86;
#elif defined(__aarch64__)
constexpr std::uint32_t compatArch = SCMP_ARCH_ARM;
#else
constexpr std::uint32_t compatArch = 0;
#endif

// The socket call of the 32-bit ABI that multiplexes every socket call.
constexpr int socketcallSocket = 1;  // SYS_SOCKET in <linux/net.h>

// socket() is allowed for AF_UNIX only. io_uring could open sockets behind
// the filter's back, so it is denied outright; on the 32-bit ABI the
// multiplexed socketcall(SYS_SOCKET) cannot show its family to a filter and
// is denied too (its direct socket() call passes the same rule as ours).
std::optional<std::string> addOfflineRules(scmp_filter_ctx ctx) {
  if (compatArch != 0 && seccomp_arch_exist(ctx, compatArch) == -EEXIST) {
    if (const int r = seccomp_arch_add(ctx, compatArch); r != 0 && r != -EEXIST)
      return fmt::format("sandbox: cannot add the 32-bit system calls: {}", std::strerror(-r));
  }
  const int socketcall = seccomp_syscall_resolve_name("socketcall");
  int r = seccomp_rule_add(ctx, denied, SCMP_SYS(io_uring_setup), 0);
  if (r == 0)
    r = seccomp_rule_add(ctx, denied, SCMP_SYS(socket), 1, SCMP_A0_32(SCMP_CMP_NE, AF_UNIX));
  if (r == 0 && compatArch != 0) {
    r = seccomp_rule_add(ctx, denied, socketcall, 1, SCMP_A0_32(SCMP_CMP_EQ, socketcallSocket));
  }
  if (r != 0)
    return fmt::format("sandbox: cannot build the system call filter: {}", std::strerror(-r));
  return std::nullopt;
}

// The filter as the kernel takes it, written out by libseccomp; the
// command's process only loads it.
std::variant<std::vector<sock_filter>, std::string> offlineFilter() {
  const auto ctx = std::unique_ptr<void, void (*)(scmp_filter_ctx)>(seccomp_init(SCMP_ACT_ALLOW),
                                                                    seccomp_release);
  if (!ctx) return std::string("sandbox: cannot build the system call filter");
  if (seccomp_attr_set(ctx.get(), SCMP_FLTATR_ACT_BADARCH, denied) != 0)
    return std::string("sandbox: cannot build the system call filter");
  // no_new_privs is set by the command itself, just before.
  if (seccomp_attr_set(ctx.get(), SCMP_FLTATR_CTL_NNP, 0) != 0)
    return std::string("sandbox: cannot build the system call filter");
  if (auto err = addOfflineRules(ctx.get())) return *err;
  const int fd = ::memfd_create("velmar-seccomp", MFD_CLOEXEC);
  if (fd < 0) return fmt::format("sandbox: cannot write the filter: {}", std::strerror(errno));
  const int r = seccomp_export_bpf(ctx.get(), fd);
  const off_t size = ::lseek(fd, 0, SEEK_END);
  std::vector<sock_filter> prog(size > 0 ? static_cast<size_t>(size) / sizeof(sock_filter) : 0);
  const size_t bytes = prog.size() * sizeof(sock_filter);
  const bool read =
      r == 0 && !prog.empty() && ::pread(fd, prog.data(), bytes, 0) == static_cast<ssize_t>(bytes);
  ::close(fd);
  if (!read) return std::string("sandbox: cannot write the filter");
  return prog;
}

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

// The id of the folder open as `fd`; nothing when it cannot be looked at.
std::optional<DirId> idOf(int fd) {
  struct stat st {};
  if (::fstat(fd, &st) != 0) return std::nullopt;
  return DirId{st.st_dev, st.st_ino};
}

// Writes all of `text` to a file of /proc. Only system calls.
bool writeProc(const char* path, std::string_view text) {
  const int fd = ::open(path, O_WRONLY | O_CLOEXEC);
  if (fd < 0) return false;
  const bool ok = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
  ::close(fd);
  return ok;
}

// Gives the calling process a mount namespace of its own, through a user
// namespace of its own (mapping only the user and group it is) when it may
// not have one otherwise. Nothing mounted in it reaches the namespace it
// came from. Only system calls.
bool ownMounts(const IdMaps& maps) {
  if (::unshare(CLONE_NEWNS) != 0) {
    if (::unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0) return false;
    // The program keeps itself from being dumped, and the /proc files of a
    // process that is not dumpable belong to root: it could not write its
    // own id maps. Dumpable for those writes only; exec decides afresh.
    const int dumpable = ::prctl(PR_GET_DUMPABLE, 0, 0, 0, 0);
    ::prctl(PR_SET_DUMPABLE, 1, 0, 0, 0);
    const bool mapped = writeProc("/proc/self/setgroups", "deny") &&
                        writeProc("/proc/self/uid_map", maps.uid) &&
                        writeProc("/proc/self/gid_map", maps.gid);
    ::prctl(PR_SET_DUMPABLE, dumpable, 0, 0, 0);
    if (!mapped) return false;
  }
  return ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0;
}

// A copy of the mounts at and beneath `place`, not yet attached; -1 when
// the name no longer leads to that folder. Only system calls.
int copyMounts(const Place& place) {
  const int fd = openDirAs(place.path, place.id);
  if (fd < 0) return -1;
  const int tree =
      ::open_tree(fd, "", OPEN_TREE_CLONE | OPEN_TREE_CLOEXEC | AT_EMPTY_PATH | AT_RECURSIVE);
  ::close(fd);
  return tree;
}

// Attaches the copy `tree` (closed here) over `place`. Only system calls.
bool attach(int tree, const Place& place) {
  const int fd = openDirAs(place.path, place.id);
  const bool ok = fd >= 0 && ::move_mount(tree, "", fd, "",
                                          MOVE_MOUNT_F_EMPTY_PATH | MOVE_MOUNT_T_EMPTY_PATH) == 0;
  if (fd >= 0) ::close(fd);
  ::close(tree);
  return ok;
}

// Makes the mounts at and beneath `fd` (a mount copy, or "/" when -1)
// read-only. Only system calls.
bool makeReadOnly(int fd) {
  mount_attr ro{};
  ro.attr_set = MOUNT_ATTR_RDONLY;
  return fd < 0 ? ::mount_setattr(AT_FDCWD, "/", AT_RECURSIVE, &ro, sizeof ro) == 0
                : ::mount_setattr(fd, "", AT_EMPTY_PATH | AT_RECURSIVE, &ro, sizeof ro) == 0;
}

std::string unknownMode(std::string_view value, std::string_view where) {
  return fmt::format("unknown sandbox mode {:?} in {} (choose off, workspace or workspace-offline)",
                     value, where);
}

IdMaps ownIdMaps() {
  return {fmt::format("{0} {0} 1\n", ::geteuid()), fmt::format("{0} {0} 1\n", ::getegid())};
}

bool canOwnMounts() {
  const IdMaps maps = ownIdMaps();
  const pid_t pid = ::fork();
  if (pid < 0) return false;
  if (pid == 0) ::_exit(ownMounts(maps) && makeReadOnly(-1) ? 0 : 1);
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return false;
  }
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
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
  k.seccomp = ::prctl(PR_GET_SECCOMP, 0, 0, 0, 0) >= 0;
  k.ownMounts = canOwnMounts();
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
  return Sandbox{mode, kernel.landlockAbi, kernel.ownMounts};
}

PreparedSandbox::~PreparedSandbox() {
  if (rulesetFd_ >= 0) ::close(rulesetFd_);
}

PreparedSandbox::PreparedSandbox(PreparedSandbox&& other) noexcept
    : rulesetFd_(other.rulesetFd_),
      landlock_(other.landlock_),
      filter_(std::move(other.filter_)),
      readOnlyOutside_(other.readOnlyOutside_),
      maps_(std::move(other.maps_)),
      writable_(std::move(other.writable_)),
      data_(std::move(other.data_)) {
  other.rulesetFd_ = -1;
}

std::variant<PreparedSandbox, std::string> PreparedSandbox::prepare(
    const Sandbox& sandbox, const std::string& workDir, const std::optional<DirId>& workDirId,
    const std::string& dataDir) {
  PreparedSandbox s;
  const SandboxMode mode = sandbox.mode;
  if (mode == SandboxMode::off) return s;
  const __u64 rights = writeRights(sandbox.landlockAbi);
  RulesetAttr attr;
  attr.handledAccessFs = rights;
  const bool scoped = sandbox.landlockAbi >= 6;
  if (scoped) attr.scoped = scopeSignal;
  const size_t attrSize = scoped ? sizeof attr : sizeof attr.handledAccessFs;
  const long fd = ::syscall(SYS_landlock_create_ruleset, &attr, attrSize, 0);
  if (fd < 0) return fmt::format("sandbox: cannot create the rules: {}", std::strerror(errno));
  s.rulesetFd_ = static_cast<int>(fd);
  s.landlock_ = true;
  if (mode == SandboxMode::workspaceOffline) {
    auto filter = offlineFilter();
    if (auto* err = std::get_if<std::string>(&filter)) return std::move(*err);
    s.filter_ = std::move(std::get<std::vector<sock_filter>>(filter));
  }

  if (workDir.empty()) return std::string("sandbox: the working folder is not known");
  // The folder the program started in, not whatever its name leads to now.
  const int workFd = openDirAs(workDir, workDirId);
  if (workFd < 0 && errno == ESTALE)
    return fmt::format("sandbox: the working folder {} was moved or replaced", workDir);
  if (workFd < 0) return fmt::format("sandbox: cannot open {}: {}", workDir, std::strerror(errno));
  s.writable_.push_back({workDir, idOf(workFd)});
  if (auto err = allowBeneath(s.rulesetFd_, workFd, workDir.c_str(), rights)) return *err;
  const char* tmpEnv = std::getenv("TMPDIR");
  const std::string tmp = tmpEnv != nullptr && *tmpEnv != '\0' ? tmpEnv : "/tmp";
  if (const int tmpFd = ::open(tmp.c_str(), O_PATH | O_CLOEXEC); tmpFd >= 0) {
    s.writable_.push_back({tmp, idOf(tmpFd)});
    if (auto err = allowBeneath(s.rulesetFd_, tmpFd, tmp.c_str(), rights)) return *err;
  }
  const __u64 deviceRights =
      rights & (LANDLOCK_ACCESS_FS_WRITE_FILE | accessTruncate | accessIoctlDev);
  for (const char* dev : writableDevices) {
    if (auto err = allow(s.rulesetFd_, dev, deviceRights, true)) return *err;
  }
  if (sandbox.readOnlyOutside) {
    s.readOnlyOutside_ = true;
    s.maps_ = ownIdMaps();
    if (const auto id = dataDir.empty() ? std::nullopt : dirIdOf(dataDir))
      s.data_ = Place{dataDir, id};
  }
  return s;
}

bool PreparedSandbox::enterReadOnlyView() const {
  // The current folder stays on the mount it was on; it is entered again by
  // its name once the mounts are in place, and must be the same folder.
  char cwd[PATH_MAX];
  struct stat before {};
  if (::getcwd(cwd, sizeof cwd) == nullptr || ::stat(".", &before) != 0) return false;
  if (!mountReadOnlyView()) return false;
  struct stat after {};
  return ::chdir(cwd) == 0 && ::stat(".", &after) == 0 && after.st_dev == before.st_dev &&
         after.st_ino == before.st_ino;
}

bool PreparedSandbox::mountReadOnlyView() const {
  if (!ownMounts(maps_)) return false;
  // Copies of the writable folders' mounts as they are, taken before
  // everything turns read-only and then put back over their folders.
  int trees[2] = {-1, -1};
  const size_t count = std::min(writable_.size(), std::size(trees));
  bool ok = true;
  for (size_t i = 0; i < count && ok; ++i) {
    trees[i] = copyMounts(writable_[i]);
    ok = trees[i] >= 0;
  }
  ok = ok && makeReadOnly(-1);
  for (size_t i = 0; i < count; ++i) {
    if (trees[i] < 0) continue;
    ok = attach(trees[i], writable_[i]) && ok;
  }
  if (ok && data_) {
    // The data folder is read-only even where it lies in a writable folder.
    const int tree = copyMounts(*data_);
    ok = tree >= 0 && makeReadOnly(tree) && attach(tree, *data_);
  }
  return ok;
}

bool PreparedSandbox::enter() const {
  if (!landlock_) return true;
  // Mounts can no longer be changed once Landlock holds the process.
  if (readOnlyOutside_ && !enterReadOnlyView()) return false;
  // Required to confine ourselves without privileges, and it keeps a
  // set-user-id program from shedding the rules.
  if (::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0) return false;
  if (::syscall(SYS_landlock_restrict_self, rulesetFd_, 0) != 0) return false;
  if (!filter_.empty()) {
    sock_fprog prog{};
    prog.len = static_cast<unsigned short>(filter_.size());
    prog.filter = const_cast<sock_filter*>(filter_.data());
    if (::prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &prog, 0, 0) != 0) return false;
  }
  return true;
}
