// A small file system that a test can fill: a tmpfs of a few kilobytes
// mounted over a folder, seen only by a child process. The child gets a user
// and a mount namespace of its own, so no privilege is needed and nothing
// outside the child ever sees the mount.
#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string>

namespace testsupport {

// Forks a child that mounts a tmpfs of `bytes` over the existing folder
// `dir`, runs `body` there and exits with what it returns (0 to 125).
// Nothing when the kernel gives no namespaces (the test should skip); the
// child's exit status otherwise (126 when the mount failed).
std::optional<int> onSmallTmpfs(const std::string& dir, size_t bytes,
                                const std::function<int()>& body);

// Fills the file system of folder `dir` with the file `dir`/name until no
// byte more fits; false when it could not be made.
bool fillUp(const std::string& dir, const std::string& name);

}  // namespace testsupport
