// The renderer as bytes: which rows a frame rewrites, and how.
#include "term/renderer.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "style/style.h"

namespace {

const std::string syncOn = "\x1b[?2026h";
const std::string syncOff = "\x1b[?2026l";

std::string at(int row) {
  return "\x1b[" + std::to_string(row) + ";1H";
}

// A renderer that has already drawn `first`.
term::Renderer drawn(const std::string& first, int w = 20, int h = 5) {
  term::Renderer r;
  r.resize(w, h);
  r.render(first);
  return r;
}

TEST(Renderer, FirstFrameClearsAndDrawsEveryRow) {
  term::Renderer r;
  r.resize(20, 5);
  EXPECT_EQ(r.render("ab\n\ncd"), syncOn + "\x1b[H\x1b[2J" + at(1) + "ab" + at(3) + "cd" + syncOff);
}

TEST(Renderer, IdenticalFrameWritesNothing) {
  auto r = drawn("one\ntwo\nthree");
  EXPECT_EQ(r.render("one\ntwo\nthree"), "");
  EXPECT_EQ(r.render("one\ntwo\nthree"), "");
}

TEST(Renderer, OneChangedRowWritesOnlyThatRow) {
  auto r = drawn("one\ntwo\nthree");
  EXPECT_EQ(r.render("one\nTWO\nthree"), syncOn + at(2) + "TWO\x1b[K" + syncOff);
}

TEST(Renderer, ShorterRowErasesTheRest) {
  auto r = drawn("a long row\nx");
  std::string out = r.render("short\nx");
  EXPECT_EQ(out, syncOn + at(1) + "short\x1b[K" + syncOff);
}

TEST(Renderer, FullWidthRowGetsNoErase) {
  auto r = drawn("x", 5, 3);
  EXPECT_EQ(r.render("abcde"), syncOn + at(1) + "abcde" + syncOff);
}

TEST(Renderer, FewerRowsEraseBelow) {
  auto r = drawn("a\nb\nc");
  EXPECT_EQ(r.render("a"), syncOn + at(2) + "\x1b[J" + syncOff);
}

TEST(Renderer, MoreRowsDrawTheNewOnes) {
  auto r = drawn("a");
  EXPECT_EQ(r.render("a\nb"), syncOn + at(2) + "b\x1b[K" + syncOff);
}

TEST(Renderer, ResizeRepaintsEverything) {
  auto r = drawn("one\ntwo");
  r.resize(30, 5);
  EXPECT_EQ(r.render("one\ntwo"),
            syncOn + "\x1b[H\x1b[2J" + at(1) + "one" + at(2) + "two" + syncOff);
  // Same size again: nothing to do.
  r.resize(30, 5);
  EXPECT_EQ(r.render("one\ntwo"), "");
}

TEST(Renderer, InvalidateRepaints) {
  auto r = drawn("one");
  r.invalidate();
  EXPECT_EQ(r.render("one"), syncOn + "\x1b[H\x1b[2J" + at(1) + "one" + syncOff);
}

TEST(Renderer, TooManyRowsKeepTheLast) {
  term::Renderer r;
  r.resize(10, 3);
  std::string out = r.render("r1\nr2\nr3\nr4\ninput");
  EXPECT_EQ(out,
            syncOn + "\x1b[H\x1b[2J" + at(1) + "r3" + at(2) + "r4" + at(3) + "input" + syncOff);
  EXPECT_EQ(r.rows(), 3);
}

TEST(Renderer, StyledRowsCloseTheirAttributes) {
  auto r = drawn("plain");
  std::string row = "\x1b[1mbold\x1b[0m";
  EXPECT_EQ(r.render(row), syncOn + at(1) + row + "\x1b[0m\x1b[K" + syncOff);
}

TEST(Renderer, AHyperlinkedRowIsMeasuredByItsText) {
  // The link's address adds bytes, not cells: a row that fills the window
  // is drawn whole, and rewritten only when it changes.
  const std::string link = "\x1b]8;id=v1;https://example.com/a/long/address\x1b\\";
  const std::string end = "\x1b]8;;\x1b\\";
  const std::string row = "see " + link + "\x1b[4mthe manual\x1b[0m" + end + " ok";
  ASSERT_EQ(style::displayWidth(row), 17);
  auto r = drawn("x", 17, 5);
  EXPECT_EQ(r.render(row), syncOn + at(1) + row + "\x1b[0m" + syncOff);
  EXPECT_EQ(r.render(row), "");
  EXPECT_EQ(term::frameRows(row, 10, 5),
            std::vector<std::string>{"see " + link + "\x1b[4mthe ma\x1b[0m" + end});
}

TEST(Renderer, ControlCharactersAreRemoved) {
  auto r = drawn("x");
  EXPECT_EQ(r.render("a\tb\rc\x07"), syncOn + at(1) + "abc\x1b[K" + syncOff);
}

TEST(FrameRows, CutToTheWindow) {
  struct Case {
    const char* name;
    std::string view;
    int w, h;
    std::vector<std::string> want;
  };
  const std::vector<Case> cases = {
      {"fits", "ab\ncd", 5, 5, {"ab", "cd"}},
      {"ascii cut", "abcdefgh", 5, 2, {"abcde"}},
      {"wide chars never split",
       "\xe4\xb8\xad\xe6\x96\x87\xe5\xad\x97",
       5,
       1,
       {"\xe4\xb8\xad\xe6\x96\x87"}},
      {"trailing newline ends the last row", "a\n", 5, 5, {"a"}},
      {"two trailing newlines leave one empty row", "a\n\n", 5, 5, {"a", ""}},
      {"a lone newline is one empty row", "\n", 5, 5, {""}},
      {"full window with trailing newline keeps the top row",
       "top\n2\nbottom\n",
       6,
       3,
       {"top", "2", "bottom"}},
      {"unknown size keeps all", "a\nb\nc", 0, 0, {"a", "b", "c"}},
      {"keeps last rows", "1\n2\n3\n4", 5, 2, {"3", "4"}},
  };
  for (const auto& c : cases)
    EXPECT_EQ(term::frameRows(c.view, c.w, c.h), c.want) << "case " << c.name;
}

TEST(FrameRows, NoRowIsWiderThanTheWindow) {
  const std::string view =
      "\x1b[31mred text that is quite long\x1b[0m\n"
      "\xe4\xb8\xad\xe6\x96\x87 mixed \xf0\x9f\x98\x80 emoji and more text\n"
      "plain ascii row that keeps going and going";
  for (int w = 1; w <= 50; ++w) {
    for (const auto& row : term::frameRows(view, w, 10))
      EXPECT_LE(style::displayWidth(row), w) << "width " << w << " row " << row;
  }
}

}  // namespace
