// Finding where a write lands without ever leaving the working folder: every
// step of the path is resolved from a descriptor of the folder, so a folder
// swapped for a symbolic link half-way cannot lead outside.
#pragma once

#include <sys/types.h>

#include <optional>
#include <string>
#include <string_view>

// Which folder a name led to when it was read. The working folder is known by
// it, so that its name, swapped later for another folder or for a link to
// one, is not taken for it.
struct DirId {
  dev_t dev = 0;
  ino_t ino = 0;
  bool operator==(const DirId&) const = default;
};

// The folder `path` leads to now; nothing when it leads to none.
std::optional<DirId> dirIdOf(const std::string& path);

// Opens `path` as an O_PATH descriptor of a folder, when it is the folder
// `id` (any folder when `id` is unknown). -1 otherwise, with errno set
// (ESTALE: another folder).
int openDirAs(const std::string& path, const std::optional<DirId>& id);

// How folders are resolved: the kernel's openat2 with RESOLVE_BENEATH (the
// default, with the walk where the kernel lacks it), or one component at a
// time with openat and O_NOFOLLOW.
enum class Resolver { kernel, walk };

// Where a write to a path lands: the folder that will hold the file, open as
// an O_PATH descriptor the caller closes, and the file's name in it. A
// symbolic link as the last element is followed (to a place inside only).
struct WriteTarget {
  int dirFd = -1;
  std::string name;
  bool escapes = false;  // the path leads outside the folder
  int err = 0;           // the error number otherwise, when dirFd < 0
};

// Resolves `rel`, a path relative to the folder open as `rootFd`, whose real
// absolute path is `rootPath`. A symbolic link is followed only while it
// stays inside: an absolute target counts when it names a place inside
// `rootPath`.
WriteTarget resolveBeneath(int rootFd, const std::string& rootPath, std::string_view rel,
                           Resolver how = Resolver::kernel);
