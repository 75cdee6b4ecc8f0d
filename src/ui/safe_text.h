// Display-time forms of text that comes from outside the program (replies,
// tool output, titles, pasted input, file names), and cell-exact cutting.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace ui {

// `s` made harmless for the terminal: C0 controls other than "\n" and DEL
// become caret notation ("^[" for ESC, "^M" for a carriage return); C1
// controls, invalid UTF-8 and characters that show as nothing or reorder
// the text (format characters such as bidirectional controls and zero-width
// spaces, line and paragraph separators, Hangul fillers) become U+FFFD, except
// a zero-width joiner inside an emoji sequence; a tab becomes spaces up to
// the next stop of four cells. Only for display: stored text keeps its bytes.
// Outside text may quote the API key back: runs of `apiKey` show only its
// mask (see maskKeyRuns).
std::string displaySafe(std::string_view s, std::string_view apiKey = {});
// `displaySafe` of a piece of a longer text, `col` cells after its last line
// feed; `col` is moved on past the piece. A text cut right after a space
// (which no key holds) gives the same pieces this way as it does whole.
std::string displaySafePiece(std::string_view s, int& col, std::string_view apiKey = {});
// `displaySafe` for a field shown on one row (a tool name, a command, a
// language word): a line feed becomes "^J" as well.
std::string displaySafeLine(std::string_view s, std::string_view apiKey = {});

// `s` as it may go to the clipboard, where a paste would hand it to a shell:
// `displaySafe` but for tabs, which stay. Only line breaks and tabs remain
// controls; ESC (a bracketed paste's end among them) and the other C0 and
// C1 controls, bidirectional controls and invisible characters show as
// escapes, and the key as its mask.
std::string clipboardSafe(std::string_view s, std::string_view apiKey = {});

// `s` with every code point but printable ASCII written as an escape: an
// emoji as "\u{1F44D}", a line feed as "\u{A}", a byte that is not UTF-8 as
// "\u{FFFD}". Each code point then takes exactly the cells its escape has in
// every terminal, which a text that must be seen whole (the command a yes
// will run) needs. Runs of `apiKey` show only its mask, itself escaped.
std::string asciiEscaped(std::string_view s, std::string_view apiKey = {});

// `s` split into grapheme clusters; an escape sequence is a piece of its own.
std::vector<std::string> graphemes(std::string_view s);

// One row `s` cut to at most `cells` display cells (the style layer's cut:
// clusters and escape sequences stay whole, cut styling is closed).
std::string cutToWidth(std::string_view s, int cells);

// Plain `s` when it fits in `limit` cells, otherwise its first clusters that
// fit in `limit` − 1 cells followed by "…"; empty when `limit` < 1.
std::string cutWithEllipsis(std::string_view s, int limit);

// Pieces of at most `cells` display cells each (hard breaks between
// clusters); one empty piece for an empty string.
std::vector<std::string> splitCells(std::string_view s, int cells);

// `wrapStr`'s rule (break at the last space that fits, else inside the
// word; one space kept at a break, further ones dropped) applied to display
// cells and whole clusters instead of code points, so every piece fits in
// `n` cells. Text of single-cell characters wraps exactly as `wrapStr` does.
std::vector<std::string> wrapToCells(std::string_view line, int n);

}  // namespace ui
