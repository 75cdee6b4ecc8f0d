// The manual page: it lints clean, carries this build's version, and names
// every option, environment variable, file and slash command there is.
#include "app/cli.h"
#include "core/version.h"
#include "dist_env.h"
#include "state/catalog.h"

namespace dist {
namespace {

const fs::path manPage = buildDir / "doc/velmar.1";

// A name as roff writes it: every "-" escaped.
std::string roff(std::string_view s) {
  std::string out;
  for (char c : s) out += c == '-' ? std::string("\\-") : std::string(1, c);
  return out;
}

// The text of one section: from its .SH line to the next.
std::string section(const std::string& page, const std::string& name) {
  const size_t start = page.find("\n.SH " + name + "\n");
  if (start == std::string::npos) return "";
  const size_t end = page.find("\n.SH ", start + 1);
  return page.substr(start, end == std::string::npos ? std::string::npos : end - start);
}

class ManualPage : public DistTest {};

TEST_F(ManualPage, LintsCleanWithEveryWarningOn) {
  const Ran lint = run({"groff", "-ww", "-man", "-z", manPage.string()});
  EXPECT_EQ(lint.code, 0);
  EXPECT_EQ(lint.err, "");
  // And man renders it, at a width where every line fits, without a word.
  const Ran shown = run({"man", "-l", manPage.string()},
                        {{"MANWIDTH", "80"}, {"MANPAGER", "cat"}, {"PAGER", "cat"}});
  EXPECT_EQ(shown.code, 0);
  EXPECT_EQ(shown.err, "");
  EXPECT_NE(shown.out.find("velmar - full-screen terminal coding agent"), std::string::npos)
      << shown.out;
}

TEST_F(ManualPage, NamesEveryOptionVariableFileAndCommand) {
  const std::string page = readFile(manPage);
  ASSERT_FALSE(page.empty()) << manPage;
  EXPECT_NE(page.find(".TH VELMAR 1 \"\" \"velmar " + std::string(velmarVersion) + "\""),
            std::string::npos);

  const std::string options = section(page, "OPTIONS"), synopsis = section(page, "SYNOPSIS");
  for (const auto& s : cli::optionTable()) {
    EXPECT_NE(options.find("\\-\\-" + roff(s.longName)), std::string::npos) << s.longName;
    if (s.shortName) {
      EXPECT_NE(options.find("\\-" + std::string(1, s.shortName)), std::string::npos)
          << s.shortName;
    }
    const std::string shortest =
        s.shortName ? "\\-" + std::string(1, s.shortName) : "\\-\\-" + roff(s.longName);
    EXPECT_NE(synopsis.find(shortest), std::string::npos)
        << s.longName << " missing from the synopsis";
  }
  for (const char* var : {"VELMAR_BASE_URL", "VELMAR_API_KEY", "VELMAR_SANDBOX", "NO_COLOR", "COLORTERM"})
    EXPECT_NE(section(page, "ENVIRONMENT").find(var), std::string::npos) << var;
  for (const char* file : {"~/.velmar/config.json", "~/.velmar/usage.json", "~/.velmar/audit.log",
                           "~/.velmar/history", "~/.velmar/sessions/"})
    EXPECT_NE(section(page, "FILES").find(file), std::string::npos) << file;
  const std::string commands = section(page, "SLASH COMMANDS");
  for (const auto& c : slashCmds) {
    const std::string_view word = c.name.substr(0, c.name.find(' '));
    EXPECT_NE(commands.find(std::string(word)), std::string::npos) << word;
  }
  for (const char* status : {".B 0\n", ".B 1\n", ".B 2\n"})
    EXPECT_NE(section(page, "EXIT STATUS").find(status), std::string::npos) << status;
  EXPECT_NE(section(page, "SAFETY"), "");
  EXPECT_NE(section(page, "KEYS"), "");
}

}  // namespace
}  // namespace dist
