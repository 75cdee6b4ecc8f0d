// The home screen: the meter, the brand mark with its sheen, the rippling
// diamond, the input line and the hints. Also the dim diamond that the chat
// screen puts into empty transcript rows.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "core/app.h"
#include "ui/input_view.h"

namespace ui {

// The brand art: VELMAR in block letters. The large one is used from this
// many columns up.
inline constexpr int64_t largeArtMinWidth = 48;
const std::vector<std::string>& largeArt();
const std::vector<std::string>& smallArt();

struct MarkRows;

// What the home screen keeps between frames: the typed line's rows and the
// brand mark's.
struct HomeKept {
  InputRows& input;
  MarkRows& mark;
};

// The home screen as one string, rows ended by "\n": with what it keeps
// between frames in `kept`, or laid out from scratch.
std::string viewHome(const App& app, HomeKept kept);
std::string viewHome(const App& app);

// " · sandbox MODE" styled for a status row; empty while the sandbox is off.
std::string sandboxBadge(SandboxMode mode);
// " · approval MODE" likewise; empty in the default mode (destructive).
std::string approvalBadge(Approval mode);

// Rows of the brand art for a terminal `width`, each cell coloured by its
// sheen at animation time `t`; every row is as wide as the art.
std::vector<std::string> waveFilledLogo(int64_t width, double t);
// Colour "#rrggbb" of the brand-art cell at column `c`, row `r`.
std::string logoSheen(int64_t c, int64_t r, int64_t artW, double t);

// The bright diamond of `n` rows (at least 3), each 2n − 1 cells wide.
std::vector<std::string> prismShape(int64_t n, double t);
std::string waveColor(int64_t c, int64_t r, double t);

// The dim diamond, drawn into empty transcript rows.
std::vector<std::string> faintPrism(int64_t n, double t);
std::string faintWaveColor(int64_t c, int64_t r, double t);

// The input box shared by both screens. `content` (already styled, one
// logical line that may hold "\n") is word-wrapped to the inner width of a box
// `boxW` cells wide, which has a padding of 1 row and 2 columns.
std::vector<std::string> wrapInputText(const std::string& content, int boxW);
// The brand art and the diamond, each row centred, for one width, art and
// animation phase: a key press (which changes none) reuses the rows of the
// frame before.
struct MarkRows {
  int w = -1;
  bool smallOnly = false;
  double t = 0;
  std::vector<std::string> art;
  std::vector<std::string> diamond;
};

// The box itself on #111111, `boxW` cells wide. When the text has more than
// `maxTextRows` rows (at least 1), only its last rows, where the cursor is,
// are shown. Rows drawn in the frame before are taken from `kept`.
std::vector<std::string> renderInputBox(std::vector<std::string> textRows, int boxW,
                                        int64_t maxTextRows, BoxRows& kept);
std::vector<std::string> renderInputBox(std::vector<std::string> textRows, int boxW,
                                        int64_t maxTextRows);

// The cursor cell of both input boxes: blank for the first half of every
// 12-tick period, "▏" for the second half.
std::string cursorCell(int64_t tick);
// How many ticks after `tick` the cursor cell first looks different (1 to 6).
int64_t ticksUntilCursorTurns(int64_t tick);

}  // namespace ui
