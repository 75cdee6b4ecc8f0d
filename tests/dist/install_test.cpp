// The install rules and the Debian package: which files land where, that the
// installed program runs, that uninstalling removes exactly what was put
// there, and that the package names the libraries the program needs.
#include <re2/re2.h>

#include "app/cli.h"
#include "core/version.h"
#include "dist_env.h"

namespace dist {
namespace {

// The files of an install below its prefix; zsh's folder depends on it.
std::set<std::string> installedFiles(const std::string& zshFolder) {
  return {"bin/velmar", "share/man/man1/velmar.1", "share/doc/velmar/README.md",
          "share/bash-completion/completions/velmar", "share/zsh/" + zshFolder + "/_velmar"};
}

// --version of an installed copy: the version of this build, and a commit
// when the build came from a git checkout.
bool isOurVersion(const std::string& out) {
  const bool fromGit = fs::exists(sourceDir / ".git");
  return RE2::FullMatch(out, "velmar " + RE2::QuoteMeta(std::string(velmarVersion)) +
                                 (fromGit ? R"( \(commit [0-9a-f]{7,}(-dirty)?\))" : "") + "\n");
}

class Install : public DistTest {};

TEST_F(Install, PutsEachFileInItsFolderAndUninstallRemovesExactlyThose) {
  struct Case {
    std::string prefix, zshFolder;
  };
  // zsh reads /usr/local/share/zsh/site-functions; a system-wide install
  // goes where the system's packages put theirs.
  for (const Case& c : {Case{"/usr/local", "site-functions"}, Case{"/usr", "vendor-completions"},
                        Case{"/opt/velmar", "site-functions"}}) {
    SCOPED_TRACE(c.prefix);
    const fs::path dest = root / "dest";
    fs::remove_all(dest);
    // Something of the user's beside ours stays.
    fs::create_directories(dest / ("." + c.prefix) / "bin");
    writeFile(dest / ("." + c.prefix) / "bin" / "theirs", "keep");

    const Ran inst = run({"cmake", "--install", buildDir.string(), "--prefix", c.prefix},
                         {{"DESTDIR", dest.string()}});
    ASSERT_EQ(inst.code, 0) << inst.out << inst.err;
    const fs::path prefix = dest / ("." + c.prefix);
    std::set<std::string> want = installedFiles(c.zshFolder);
    want.insert("bin/theirs");
    EXPECT_EQ(filesBelow(prefix), want);
    EXPECT_EQ(filesBelow(dest), [&] {
      std::set<std::string> all;
      for (const auto& f : want) all.insert(fs::relative(prefix / f, dest).string());
      return all;
    }()) << "nothing outside the prefix";

    const Ran version = run({(prefix / "bin/velmar").string(), "--version"});
    EXPECT_EQ(version.code, 0);
    EXPECT_TRUE(isOurVersion(version.out)) << version.out;
    EXPECT_FALSE(fs::exists(root / ".velmar"));
    EXPECT_EQ(readFile(prefix / "share/man/man1/velmar.1"), readFile(buildDir / "doc/velmar.1"));
    EXPECT_EQ(readFile(prefix / "share/doc/velmar/README.md"), readFile(sourceDir / "README.md"));
    EXPECT_EQ(fs::status(prefix / "bin/velmar").permissions() & fs::perms::owner_exec,
              fs::perms::owner_exec);

    const Ran un = run({"cmake", "-DBUILD=" + buildDir.string(), "-DPREFIX=" + c.prefix, "-P",
                        (sourceDir / "cmake/uninstall.cmake").string()},
                       {{"DESTDIR", dest.string()}});
    ASSERT_EQ(un.code, 0) << un.out << un.err;
    EXPECT_EQ(filesBelow(dest),
              std::set<std::string>{fs::relative(prefix / "bin/theirs", dest).string()});
    EXPECT_FALSE(fs::exists(prefix / "share/doc/velmar")) << "our own folder goes too";
    EXPECT_TRUE(fs::exists(prefix / "share/man/man1")) << "shared folders stay";
  }
}

class Package : public DistTest {};

// The owners of a library file named `soname`, as dpkg knows them.
std::set<std::string> ownersOf(const std::string& dpkgOut) {
  std::set<std::string> out;
  for (const auto& line : lines(dpkgOut)) {
    std::string name;
    if (RE2::PartialMatch(line, R"(^([a-z0-9][a-z0-9+.-]*)(:[a-z0-9]+)?: )", &name))
      out.insert(name);
  }
  return out;
}

// The package names in a Depends field, without versions.
std::set<std::string> dependsNames(const std::string& field) {
  std::set<std::string> out;
  re2::StringPiece rest(field);
  std::string name;
  while (RE2::FindAndConsume(&rest, R"(([a-z0-9][a-z0-9+.-]*)(?:\s*\([^)]*\))?)", &name))
    out.insert(name);
  return out;
}

TEST_F(Package, HoldsTheProgramItsFilesAndTheLibrariesItNeeds) {
  const fs::path out = root / "out";
  const Ran pack = run({"cpack", "-G", "DEB", "--config", (buildDir / "CPackConfig.cmake").string(),
                        "-B", out.string()});
  ASSERT_EQ(pack.code, 0) << pack.out << pack.err;
  fs::path deb;
  for (const auto& e : fs::directory_iterator(out))
    if (e.path().extension() == ".deb") deb = e.path();
  ASSERT_FALSE(deb.empty()) << pack.out;

  const Ran fields = run({"dpkg-deb", "-f", deb.string(), "Package", "Version", "Architecture"});
  const Ran arch = run({"dpkg", "--print-architecture"});
  EXPECT_EQ(fields.out, "Package: velmar\nVersion: " + std::string(velmarVersion) +
                            "\nArchitecture: " + arch.out);
  EXPECT_EQ(deb.filename().string(),
            "velmar_" + std::string(velmarVersion) + "_" + lines(arch.out).at(0) + ".deb");

  const fs::path unpacked = root / "unpacked";
  ASSERT_EQ(run({"dpkg-deb", "-x", deb.string(), unpacked.string()}).code, 0);
  EXPECT_EQ(filesBelow(unpacked / "usr"), installedFiles("vendor-completions"));
  const Ran version = run({(unpacked / "usr/bin/velmar").string(), "--version"});
  EXPECT_EQ(version.code, 0);
  EXPECT_TRUE(isOurVersion(version.out)) << version.out;

  // Every library the program links, and libcurl, which it opens at its
  // first request, comes from a package the package depends on.
  const Ran depends = run({"dpkg-deb", "-f", deb.string(), "Depends"});
  const std::set<std::string> deps = dependsNames(depends.out.substr(depends.out.find(':') + 1));
  const Ran elf = run({"readelf", "-d", (unpacked / "usr/bin/velmar").string()});
  ASSERT_EQ(elf.code, 0) << elf.err;
  std::vector<std::string> needed = {"libcurl.so.4"};
  re2::StringPiece dyn(elf.out);
  std::string soname;
  while (RE2::FindAndConsume(&dyn, R"(\(NEEDED\)\s+Shared library: \[([^\]]+)\])", &soname))
    needed.push_back(soname);
  for (const auto& so : {"libre2", "libutf8proc", "libfmt", "libseccomp"})
    EXPECT_TRUE(std::any_of(needed.begin(), needed.end(),
                            [&](const std::string& n) { return n.starts_with(so); }))
        << so << " not linked";
  for (const auto& lib : needed) {
    const std::set<std::string> owners = ownersOf(run({"dpkg-query", "-S", "*/" + lib}).out);
    ASSERT_FALSE(owners.empty()) << lib << " belongs to no package";
    EXPECT_TRUE(std::any_of(owners.begin(), owners.end(),
                            [&](const std::string& o) { return deps.count(o) > 0; }))
        << lib << " comes from none of: " << depends.out;
  }
}

}  // namespace
}  // namespace dist
