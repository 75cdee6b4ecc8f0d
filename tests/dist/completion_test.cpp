// Shell completion: the scripts written from an option table, loaded into a
// real bash and a real zsh, complete the options and leave free values alone.
#include "app/completion.h"

#include <chrono>
#include <memory>

#include "dist_env.h"
#include "support/pty_process.h"
#include "support/vterm_screen.h"

namespace dist {
namespace {

using namespace std::chrono_literals;
using cli::Arity;

// Every kind of option, as later features will add them.
constexpr cli::OptionRow grammarTable[] = {
    {"print", 'p', Arity::required, "TEXT", "run one request [headless]", nullptr, false},
    {"resume", 0, Arity::optional, "ID", "reopen a session", nullptr, false},
    {"yes", 'y', Arity::none, "", "answer 'yes' to every question", nullptr, true},
};

class BashCompletion : public DistTest {
 protected:
  // What the completion function offers for the words typed so far (the
  // last one being completed), one per line, sorted by bash's compgen.
  std::string complete(const fs::path& script, const std::string& words) {
    const Ran r = run({"bash", "--norc", "--noprofile", "-c",
                       "source \"$0\" && COMP_WORDS=(velmar " + words +
                           ") && COMP_CWORD=$((${#COMP_WORDS[@]} - 1)) && _velmar && "
                           "printf '%s\\n' \"${COMPREPLY[@]}\" && complete -p velmar",
                       script.string()});
    EXPECT_EQ(r.err, "") << words;
    return r.out;
  }
};

TEST_F(BashCompletion, OffersOptionsAndNothingForAFreeValue) {
  const fs::path script = root / "velmar.bash";
  writeFile(script, cli::bashCompletion(grammarTable));
  struct Case {
    std::string words, want;
  };
  const std::string registered = "complete -F _velmar velmar\n";
  for (const Case& c : std::vector<Case>{
           {"''", "-p\n--print\n--resume\n-y\n--yes\n"},
           {"--", "--print\n--resume\n--yes\n"},
           {"--re", "--resume\n"},
           {"-y --p", "--print\n"},
           {"-p ''", "\n"},
           {"--print --", "\n"},
           {"--resume ''", "-p\n--print\n--resume\n-y\n--yes\n"},
           {"--zz", "\n"},
       })
    EXPECT_EQ(complete(script, c.words), c.want + registered) << "velmar " << c.words;
}

TEST_F(BashCompletion, TheBuiltScriptOffersTheProgramsOptions) {
  std::string want;
  for (const auto& s : cli::optionTable()) {
    if (s.shortName) want += std::string{'-', s.shortName} + "\n";
    want += "--" + std::string(s.longName) + "\n";
  }
  EXPECT_EQ(complete(buildDir / "completions/velmar", "''"), want + "complete -F _velmar velmar\n");
}

// zsh in a pseudo-terminal with only the completion system and our function
// loaded; the screen shows what tab completes.
class ZshCompletion : public DistTest {
 protected:
  void startZsh(const fs::path& functions) {
    testsupport::PtyOptions o;
    o.argv = {"/usr/bin/env", "zsh", "-f", "-i"};
    o.env = {{"HOME", root.string()}, {"TERM", "xterm-256color"}, {"LANG", "C.UTF-8"}};
    o.cols = 100;
    o.rows = 24;
    screen = std::make_unique<testsupport::VtermScreen>(o.rows, o.cols);
    ASSERT_FALSE(proc.start(o).has_value());
    type("PS1='%% '; fpath=(" + functions.string() +
         " $fpath); autoload -Uz compinit; compinit -u -D; "
         "echo re''ady\r");
    ASSERT_TRUE(waitText("\nready\n")) << screen->text();
  }
  void TearDown() override {
    if (proc.running()) proc.kill();
    DistTest::TearDown();
  }
  void type(const std::string& s) { ASSERT_TRUE(proc.write(s)); }
  bool waitText(std::string_view s) {
    return testsupport::waitFor(
        proc, *screen, [&] { return ("\n" + screen->text() + "\n").find(s) != std::string::npos; },
        10s);
  }

  testsupport::PtyProcess proc;
  std::unique_ptr<testsupport::VtermScreen> screen;
};

TEST_F(ZshCompletion, CompletesTheProgramsOptions) {
  startZsh(buildDir / "completions");
  type("velmar --ver\t");
  ASSERT_TRUE(waitText("% velmar --version\n")) << screen->text();
  type("\x15velmar -\t");  // ctrl+u clears the line first
  for (const auto& s : cli::optionTable())
    ASSERT_TRUE(waitText(std::string(s.help))) << s.longName << "\n" << screen->text();
}

TEST_F(ZshCompletion, EveryKindOfOptionIsAValidSpec) {
  const fs::path functions = root / "functions";
  fs::create_directories(functions);
  writeFile(functions / "_velmar", cli::zshCompletion(grammarTable));
  startZsh(functions);
  type("velmar --\t");
  for (const char* shown :
       {"run one request [headless]", "reopen a session", "answer 'yes' to every question"})
    ASSERT_TRUE(waitText(shown)) << shown << "\n" << screen->text();
  EXPECT_EQ(screen->text().find("_arguments"), std::string::npos) << "zsh found an error:\n"
                                                                  << screen->text();
  type("\x15velmar --pr\t");
  ASSERT_TRUE(waitText("% velmar --print")) << screen->text();
}

}  // namespace
}  // namespace dist
