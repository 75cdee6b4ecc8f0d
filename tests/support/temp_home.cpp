// The throwaway home: made with mkdtemp so two test programs never share one,
// removed whatever the test left in it.
#include "support/temp_home.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>
#include <system_error>

namespace testsupport {

namespace fs = std::filesystem;

namespace {

// What HOME says when no folder could be made: a path nobody can create.
constexpr const char* noHome = "/nonexistent/velmar-test-home";

// Tests take permissions away to provoke errors; give the owner every right
// back on each folder so the removal can reach everything (bounded by the
// tree's size: each entry is visited once).
void reopen(const fs::path& root) {
  std::error_code ec;
  fs::permissions(root, fs::perms::owner_all, fs::perm_options::add, ec);
  fs::recursive_directory_iterator it(root, fs::directory_options::skip_permission_denied, ec), end;
  for (; !ec && it != end; it.increment(ec)) {
    std::error_code ignored;
    if (it->is_directory(ignored) && !it->is_symlink(ignored))
      fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ignored);
  }
}

}  // namespace

TempHome::TempHome(std::string_view tag) {
  if (const char* was = std::getenv("HOME")) savedHome_ = was;
  // TMPDIR may name a folder that is gone: that fails the test like any
  // folder that cannot be made, with HOME already pointing nowhere.
  std::error_code tmpEc;
  const fs::path tmp = fs::temp_directory_path(tmpEc);
  std::string tmpl = (tmp / ("velmar-" + std::string(tag) + "-XXXXXX")).string();
  if (tmpEc || ::mkdtemp(tmpl.data()) == nullptr) {
    ADD_FAILURE() << "no temporary folder could be made from " << tmpl << ": "
                  << (tmpEc ? tmpEc.message() : std::strerror(errno));
    ::setenv("HOME", noHome, 1);
    return;
  }
  std::error_code ec;
  const fs::path root = fs::canonical(tmpl, ec);
  // Private like the folder mkdtemp made around them.
  if (ec || ::mkdir((root / "home").c_str(), 0700) != 0 ||
      ::mkdir((root / "work").c_str(), 0700) != 0) {
    ADD_FAILURE() << "the temporary folder " << tmpl
                  << " could not be set up: " << (ec ? ec.message() : std::strerror(errno));
    fs::remove_all(tmpl, ec);
    ::setenv("HOME", noHome, 1);
    return;
  }
  root_ = root;
  home_ = root / "home";
  work_ = root / "work";
  ::setenv("HOME", home_.c_str(), 1);
}

TempHome::~TempHome() {
  if (savedCwd_ && ::chdir(savedCwd_->c_str()) != 0)
    ADD_FAILURE() << "could not go back to " << *savedCwd_ << ": " << std::strerror(errno);
  if (savedHome_)
    ::setenv("HOME", savedHome_->c_str(), 1);
  else
    ::unsetenv("HOME");
  if (root_.empty()) return;
  std::error_code ec;
  reopen(root_);
  fs::remove_all(root_, ec);
}

bool TempHome::enterWork() {
  if (!ok()) return false;
  std::error_code ec;
  const fs::path cwd = fs::current_path(ec);
  if (ec) {
    ADD_FAILURE() << "no working directory to come back to: " << ec.message();
    return false;
  }
  if (::chdir(work_.c_str()) != 0) {
    ADD_FAILURE() << "could not enter " << work_ << ": " << std::strerror(errno);
    return false;
  }
  if (!savedCwd_) savedCwd_ = cwd;
  return true;
}

std::string readFile(const fs::path& p) {
  std::ifstream f(p, std::ios::binary);
  std::stringstream ss;
  ss << f.rdbuf();
  return ss.str();
}

bool writeFile(const fs::path& p, std::string_view text, std::optional<mode_t> mode) {
  {
    std::ofstream f(p, std::ios::binary | std::ios::trunc);
    f.write(text.data(), static_cast<std::streamsize>(text.size()));
    f.close();
    if (!f) return false;
  }
  return !mode || ::chmod(p.c_str(), *mode) == 0;
}

mode_t modeOf(const fs::path& p) {
  struct stat st {};
  if (::stat(p.c_str(), &st) != 0) return 0;
  return st.st_mode & 07777;
}

bool exists(const fs::path& p) {
  struct stat st {};
  return ::lstat(p.c_str(), &st) == 0;
}

}  // namespace testsupport
