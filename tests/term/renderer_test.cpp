// The renderer as bytes: which rows a frame rewrites, and how.
#include "term/renderer.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "style/style.h"

namespace {

// Outputs compared as a whole expect this pair around a frame's bytes: private mode 2026 lets a
// supporting terminal hold its display until the frame is complete. An unchanged frame must give
// no bytes at all, not an empty pair.
const std::string syncOn = "\x1b[?2026h";
const std::string syncOff = "\x1b[?2026l";

// A renderer that has already drawn `first`.
term::Renderer drawn(const std::string& first, int w = 20, int h = 5) {
  // The first render's bytes are thrown away. What matters is the frame the renderer remembers,
  // because the next render is compared with it.
  term::Renderer r;
  r.resize(w, h);
  r.render(first);
  return r;
}

// An OSC 8 sequence adds many bytes but no columns, so a row measured by its bytes would seem far
// too wide. The sequence with no address closes the link.
const std::string link = "\x1b]8;id=v1;https://example.com/a/long/address\x1b\\";
const std::string linkEnd = "\x1b]8;;\x1b\\";

// Rows long enough that moving them with the terminal pays.
std::string rows(int from, int to) {
  // Each row ends in its own newline, so a header, these rows and a footer join without
  // separators. A one-digit row takes 24 columns, which fits the 40 used in the scrolling cases.
  std::string out;
  for (int i = from; i <= to; ++i) out += "line " + std::to_string(i) + " of the transcript\n";
  return out;
}

TEST(Renderer, SecondFrameWritesOnlyWhatChanged) {
  struct Case {
    const char* name;
    std::string first, second;
    int w, h;
    std::string want;  // inside the synchronized update; empty: nothing at all
  };
  // The expected bytes show the cheaper choice. Six unchanged cells are jumped with the four bytes
  // of ESC[6C, while a single b is simply written again, as ESC[C would take three. Two leftover
  // cells get two spaces, but five get the three-byte ESC[K. The hyperlinked row fills all 17
  // columns, so nothing is erased after it. In the band moved down, resetting the scroll region
  // also homes the cursor, which is why a plain line feed then reaches row 2.
  const std::vector<Case> cases = {
      {"identical frame", "one\ntwo", "one\ntwo", 20, 5, ""},
      {"one changed row", "one\ntwo\nthree", "one\nTWO\nthree", 20, 5, "\x1b[2HTWO"},
      {"only the changed cells", "abcdefgh", "abcXefgh", 20, 5, "\x1b[1;4HX"},
      {"a far gap is jumped", "abcdefgh", "XbcdefgY", 20, 5, "\x1b[HX\x1b[6CY"},
      {"a near gap is written again", "abcdef", "XbYdef", 20, 5, "\x1b[HXbY"},
      {"a row much shorter is erased", "a long row\nx", "short\nx", 20, 5, "\x1b[Hshort\x1b[K"},
      {"a row a little shorter gets spaces", "abcd", "ab", 20, 5, "\x1b[1;3H  "},
      {"a full-width row gets no erase", "x", "abcde", 5, 3, "\x1b[Habcde"},
      {"fewer rows erase below", "a\nb\nc", "a", 20, 5, "\x1b[2H\x1b[J"},
      {"more rows draw the new ones", "a", "a\nb", 20, 5, "\x1b[2Hb"},
      {"the next row is reached by a line feed", "ab\ncd", "aX\nYd", 20, 5, "\x1b[1;2HX\r\nY"},
      {"control characters are removed", "x", "a\tb\rc\x07", 20, 5, "\x1b[Habc"},
      {"styles close at the end of the row", "plain", "\x1b[1mbold\x1b[0m", 20, 5,
       "\x1b[H\x1b[1mbold\x1b[m "},
      {"only the attribute that changed", "xy", "\x1b[1;31ma\x1b[32mb\x1b[0m", 20, 5,
       "\x1b[H\x1b[1;31ma\x1b[32mb\x1b[m"},
      {"a reset when it is shorter", "xy", "\x1b[1;3;4;31ma\x1b[0;32mb\x1b[0m", 20, 5,
       "\x1b[H\x1b[1;3;4;31ma\x1b[;32mb\x1b[m"},
      {"the same colour in another spelling is no change", "\x1b[38;2;1;2;3mab\x1b[0m",
       "\x1b[38:2::1:2:3ma\x1b[0m\x1b[38;2;1;2;3mb\x1b[0m", 20, 5, ""},
      {"a hyperlinked row is measured by its text", "x",
       "see " + link + "\x1b[4mthe manual\x1b[0m" + linkEnd + " ok", 17, 5,
       "\x1b[Hsee " + link + "\x1b[4mthe manual\x1b[C" + linkEnd + "\x1b[mok"},
      {"a band moved up is scrolled", "head\n" + rows(1, 4) + "foot",
       "head\n" + rows(2, 5) + "foot", 40, 8,
       "\x1b[2;5r\x1b[S\x1b[r\x1b[5Hline 5 of the transcript"},
      {"a band moved down is scrolled", "head\n" + rows(2, 5) + "foot",
       "head\n" + rows(1, 4) + "foot", 40, 8,
       "\x1b[2;5r\x1b[T\x1b[r\r\nline 1 of the transcript"},
  };
  // Each case starts from its own renderer, so no frame is compared with one left by another case.
  for (const auto& c : cases) {
    auto r = drawn(c.first, c.w, c.h);
    EXPECT_EQ(r.render(c.second), c.want.empty() ? "" : syncOn + c.want + syncOff)
        << "case " << c.name;
    // Drawing the same view again must be silent. This proves that the remembered frame was
    // brought up to date by the partial write, including after a scroll.
    EXPECT_EQ(r.render(c.second), "") << "case " << c.name << ", drawn again";
  }
}

TEST(Renderer, FirstFrameClearsAndDrawsEveryRow) {
  term::Renderer r;
  r.resize(20, 5);
  // The screen has just been cleared, so the empty middle row needs no bytes and the cursor goes
  // straight from row 1 to row 3.
  EXPECT_EQ(r.render("ab\n\ncd"), syncOn + "\x1b[H\x1b[2Jab\x1b[3Hcd" + syncOff);
}

TEST(Renderer, ResizeRepaintsEverything) {
  auto r = drawn("one\ntwo");
  r.resize(30, 5);
  // The text is the same, yet everything is drawn again: after a change of size the remembered
  // cells no longer count as what the terminal shows.
  EXPECT_EQ(r.render("one\ntwo"), syncOn + "\x1b[H\x1b[2Jone\r\ntwo" + syncOff);
  // Same size again: nothing to do.
  r.resize(30, 5);
  // A resize to the current size must keep the remembered frame, or each repeated size report
  // would cost a full repaint.
  EXPECT_EQ(r.render("one\ntwo"), "");
}

TEST(Renderer, InvalidateRepaints) {
  auto r = drawn("one");
  // Size and text both stay the same here, so only the invalidation can cause the clear and
  // redraw.
  r.invalidate();
  EXPECT_EQ(r.render("one"), syncOn + "\x1b[H\x1b[2Jone" + syncOff);
}

TEST(Renderer, TooManyRowsKeepTheLast) {
  term::Renderer r;
  r.resize(10, 3);
  // Five rows in a window of three lose the first two, so the input row at the bottom stays
  // visible.
  EXPECT_EQ(r.render("r1\nr2\nr3\nr4\ninput"),
            syncOn + "\x1b[H\x1b[2Jr3\r\nr4\r\ninput" + syncOff);
  // The count is of the rows kept, not of the five handed in.
  EXPECT_EQ(r.rows(), 3);
}

TEST(Renderer, RowsReachTheTerminalAsItsProfileShowsThem) {
  const std::string red = "\x1b[1;38;2;255;51;51m";
  // The two frames differ only in part: alert and alarm share a, l and r, docs and more share the
  // o. The second render therefore has to emit colour and link again for cells in the middle of a
  // row.
  const std::string first = red + "alert\x1b[0m " + link + "docs" + linkEnd;
  const std::string second = red + "alarm\x1b[0m " + link + "more" + linkEnd;
  struct Case {
    const char* name;
    style::Profile profile;
    std::vector<std::string> want, never;
  };
  // With 256 colours, 255;51;51 becomes 203 = 16 + 36*5 + 6*1 + 1: in the colour cube 51 lies
  // nearer to level 95 than to 0. Without colour, bold must still come through.
  const Case cases[] = {
      {"everything", {style::ColorMode::trueColor, true}, {"38;2;255;51;51", "\x1b]8;"}, {}},
      {"no links", {style::ColorMode::trueColor, false}, {"38;2;255;51;51"}, {"\x1b]8;"}},
      {"256 colours", {style::ColorMode::ansi256, true}, {"38;5;203", "\x1b]8;"}, {"38;2;"}},
      {"no colour", {style::ColorMode::none, false}, {"\x1b[1m"}, {"38;", "\x1b]8;"}},
  };
  for (const auto& c : cases) {
    term::Renderer r(c.profile);
    // The braced list below is evaluated left to right, so the first frame is always drawn before
    // the second.
    r.resize(20, 3);
    // The first frame is a repaint; the second writes only what changed.
    for (const std::string& bytes : {r.render(first), r.render(second)}) {
      for (const auto& w : c.want) EXPECT_NE(bytes.find(w), std::string::npos) << c.name << " " << w;
      for (const auto& n : c.never) EXPECT_EQ(bytes.find(n), std::string::npos) << c.name << " " << n;
    }
  }
}

TEST(FrameRows, CutToTheWindow) {
  struct Case {
    const char* name;
    std::string view;
    int w, h;
    std::vector<std::string> want;
  };
  // Three wide characters need six columns; in five only two fit, and the row stays four wide. A
  // final newline ends its row and opens no new one: counted as a fourth row, it would push "top"
  // out of a window of three. A size of 0 by 0 cuts nothing.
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
  // Width 1 cannot hold even one wide character, and widths above 42 exceed the longest row. The
  // height of 10 leaves all three rows in, so only the width cuts.
  for (int w = 1; w <= 50; ++w) {
    for (const auto& row : term::frameRows(view, w, 10))
      EXPECT_LE(style::displayWidth(row), w) << "width " << w << " row " << row;
  }
}

}  // namespace
