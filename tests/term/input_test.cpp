// The input decoder as a table: bytes in (possibly over several reads, maybe
// followed by a quiet spell), events out.
#include "term/input.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace term {
// Readable failures: events print as a person would name them.
void PrintTo(const Key& k, std::ostream* os) {
  *os << describe(Event(k)) << " [" << k.type << "]";
}
// GoogleTest finds PrintTo by argument-dependent lookup, so both overloads have to live in the
// namespace of Key and Mouse rather than in the anonymous one below.
void PrintTo(const Mouse& m, std::ostream* os) {
  *os << describe(Event(m));
}
}  // namespace term

namespace {

using term::Event;
using term::InputDecoder;
using term::Key;
using term::Mouse;
using term::MouseAction;

// For keys known by name. Runes stay unset, and alt is a flag rather than part of the name: alt+up
// is key("up", true), while ctrl and shift are spelled out in the type. A typed space is also
// expected in this form, as key(" ").
Key key(std::string type, bool alt = false) {
  Key k;
  k.type = std::move(type);
  k.alt = alt;
  return k;
}

// One Key carries a whole run of typed characters, so "hello" is a single event and not five.
Key text(std::string runes, bool alt = false) {
  Key k;
  k.type = term::runesType;
  k.runes = std::move(runes);
  k.alt = alt;
  return k;
}

// Differs from typed text only by the flag, which is what lets a test tell a pasted run from a
// typed one.
Key paste(std::string runes) {
  Key k = text(std::move(runes));
  k.paste = true;
  return k;
}

// Coordinates here count from zero while the terminal's reports count from one, so a report of
// column 10, row 5 is expected as 9, 4.
Mouse mouse(int x, int y, std::string button, MouseAction action, bool shift = false,
            bool alt = false, bool ctrl = false) {
  Mouse m;
  m.x = x;
  m.y = y;
  m.button = std::move(button);
  m.action = action;
  m.shift = shift;
  m.alt = alt;
  m.ctrl = ctrl;
  return m;
}

// Adds the raw type of each key, since the description alone may not show which one was produced.
// An empty list prints as "(none)" so that a failure message never ends in a blank.
std::string show(const std::vector<Event>& evs) {
  std::string s;
  for (const auto& e : evs) {
    if (!s.empty()) s += " | ";
    s += term::describe(e);
    if (const auto* k = std::get_if<Key>(&e)) s += " [" + k->type + "]";
  }
  return s.empty() ? "(none)" : s;
}

struct Case {
  const char* name;
  // Where a read ends matters: "ab" and "cd" fed apart give two text keys, while a character or
  // sequence cut between reads is joined again.
  std::vector<std::string> reads;  // each read is fed separately
  bool quietAfter;                 // the input then went quiet (expire)
  std::vector<Event> want;
};

// Each case gets a fresh decoder, so bytes left waiting by one case can't leak into the next.
// Without quietAfter, held bytes are simply left unreported, which is why the cases that wait
// expect no events.
std::vector<Event> run(const Case& c) {
  InputDecoder d;
  std::vector<Event> got;
  for (const auto& r : c.reads) {
    auto evs = d.feed(r);
    got.insert(got.end(), evs.begin(), evs.end());
  }
  // Expiry is driven the way a caller's timer would drive it: only when the decoder names a time
  // limit for what it holds.
  if (c.quietAfter && d.waitLimit()) {
    auto evs = d.expire();
    got.insert(got.end(), evs.begin(), evs.end());
  }
  return got;
}

// Uses EXPECT, so one failing row doesn't hide the rows after it; the case name in the message
// tells them apart.
void check(const std::vector<Case>& cases) {
  for (const auto& c : cases) {
    auto got = run(c);
    EXPECT_EQ(got, c.want) << "case " << c.name << ": got " << show(got) << ", want "
                           << show(c.want);
  }
}

// A control byte is named after the letter at its position, so 0x03 is ctrl+c and 0x1a is ctrl+z.
// Carriage return, tab and both backspace bytes get their own names instead, while line feed stays
// ctrl+j. The NUL case builds its string by length, because a literal "\0" converted to
// std::string would come out empty.
TEST(InputDecoder, ControlBytes) {
  check({
      {"del", {"\x7f"}, false, {key("backspace")}},
      {"bs", {"\x08"}, false, {key("backspace")}},
      {"cr", {"\r"}, false, {key("enter")}},
      {"lf is ctrl+j", {"\n"}, false, {key("ctrl+j")}},
      {"tab", {"\t"}, false, {key("tab")}},
      {"ctrl+c", {"\x03"}, false, {key("ctrl+c")}},
      {"ctrl+l", {"\x0c"}, false, {key("ctrl+l")}},
      {"ctrl+a", {"\x01"}, false, {key("ctrl+a")}},
      {"ctrl+z", {"\x1a"}, false, {key("ctrl+z")}},
      {"ctrl+@", {std::string(1, '\0')}, false, {key("ctrl+@")}},
      {"ctrl+backslash", {"\x1c"}, false, {key("ctrl+\\")}},
      {"space", {" "}, false, {key(" ")}},
  });
}

// A run ends at a space, a control byte or the end of a read. Invalid bytes vanish without ending
// it, so a, 0xff, b is one key "ab". In the broken sequence, 0xe2 expects a continuation byte but
// meets 0x28; only the lead byte is dropped and 0x28 is read again as "(". Some literals are
// written in two pieces because a hex escape would otherwise swallow a following a or b as another
// digit.
TEST(InputDecoder, Text) {
  check({
      {"one letter", {"a"}, false, {text("a")}},
      {"a run is one key", {"hello"}, false, {text("hello")}},
      {"space splits runs", {"ab cd"}, false, {text("ab"), key(" "), text("cd")}},
      {"control splits runs", {"ab\rcd"}, false, {text("ab"), key("enter"), text("cd")}},
      {"utf8",
       {"h\xc3\xa9 \xe2\x82\xac"},
       false,
       {text("h\xc3\xa9"), key(" "), text("\xe2\x82\xac")}},
      {"emoji", {"\xf0\x9f\x98\x80"}, false, {text("\xf0\x9f\x98\x80")}},
      {"reads are separate keys", {"ab", "cd"}, false, {text("ab"), text("cd")}},
      {"utf8 split 2+1", {"x\xe2\x82", "\xac"}, false, {text("x"), text("\xe2\x82\xac")}},
      {"utf8 split 1+3", {"\xf0", "\x9f\x98\x80y"}, false, {text("\xf0\x9f\x98\x80y")}},
      {"utf8 split byte by byte", {"\xe4", "\xb8", "\xad"}, false, {text("\xe4\xb8\xad")}},
      {"invalid byte skipped",
       {"a\xff"
        "b"},
       false,
       {text("ab")}},
      {"lone continuation skipped", {"\x80z"}, false, {text("z")}},
      {"broken sequence skipped",
       {"\xe2\x28"
        "a"},
       false,
       {text("(a")}},
      {"unfinished char dropped when quiet", {"a\xe2\x82"}, true, {text("a")}},
      {"c1 control dropped",
       {"a\xc2\x9b"
        "b"},
       false,
       {text("ab")}},
  });
}

// An ESC byte may be the key itself, the alt prefix or the start of a sequence, and only the next
// byte or a quiet spell can settle it. Once quiet, ESC [ and ESC O are therefore read as alt+[ and
// alt+O. A run of ESC bytes folds into one alt flag: a million of them before "a" still give a
// single alt+a.
TEST(InputDecoder, EscapeKeyAndAlt) {
  check({
      {"lone esc waits", {"\x1b"}, false, {}},
      {"lone esc after quiet", {"\x1b"}, true, {key("esc")}},
      {"alt+a",
       {"\x1b"
        "a"},
       false,
       {text("a", true)}},
      {"alt+a split", {"\x1b", "a"}, false, {text("a", true)}},
      {"alt+utf8", {"\x1b\xc3\xa9"}, false, {text("\xc3\xa9", true)}},
      {"alt+enter", {"\x1b\r"}, false, {key("enter", true)}},
      {"alt+backspace", {"\x1b\x7f"}, false, {key("backspace", true)}},
      {"alt+space", {"\x1b "}, false, {key(" ", true)}},
      {"alt+ctrl+c", {"\x1b\x03"}, false, {key("ctrl+c", true)}},
      {"esc esc quiet", {"\x1b\x1b"}, true, {key("esc", true)}},
      {"alt+up via double esc", {"\x1b\x1b[A"}, false, {key("up", true)}},
      // Deep enough to overflow the stack if each ESC of a run nested a call.
      {"long run of esc", {std::string(1000000, '\x1b') + "a"}, false, {text("a", true)}},
      {"alt+[ after quiet", {"\x1b["}, true, {text("[", true)}},
      {"alt+O after quiet", {"\x1bO"}, true, {text("O", true)}},
      {"esc then text in later read", {"\x1b"}, true, {key("esc")}},
  });
}

// The modifier parameter is one more than a sum of shift 1, alt 2 and ctrl 4. So 6 means 5, ctrl
// and shift, and 7 means 6, ctrl and alt, where alt ends up in the flag: key("ctrl+right", true).
// Sequences ending in a letter carry a filler 1 before the modifier. The function key numbers have
// gaps (15 is f5 but 17 is f6, 21 is f10 but 23 is f11), so they can't be computed by a plain
// offset.
TEST(InputDecoder, CsiKeys) {
  check({
      {"up", {"\x1b[A"}, false, {key("up")}},
      {"down", {"\x1b[B"}, false, {key("down")}},
      {"right", {"\x1b[C"}, false, {key("right")}},
      {"left", {"\x1b[D"}, false, {key("left")}},
      {"home H", {"\x1b[H"}, false, {key("home")}},
      {"end F", {"\x1b[F"}, false, {key("end")}},
      {"home 1~", {"\x1b[1~"}, false, {key("home")}},
      {"insert", {"\x1b[2~"}, false, {key("insert")}},
      {"delete", {"\x1b[3~"}, false, {key("delete")}},
      {"end 4~", {"\x1b[4~"}, false, {key("end")}},
      {"pgup", {"\x1b[5~"}, false, {key("pgup")}},
      {"pgdown", {"\x1b[6~"}, false, {key("pgdown")}},
      {"rxvt home 7~", {"\x1b[7~"}, false, {key("home")}},
      {"rxvt end 8~", {"\x1b[8~"}, false, {key("end")}},
      {"shift+tab", {"\x1b[Z"}, false, {key("shift+tab")}},
      {"f1 csi", {"\x1b[11~"}, false, {key("f1")}},
      {"f5", {"\x1b[15~"}, false, {key("f5")}},
      {"f6", {"\x1b[17~"}, false, {key("f6")}},
      {"f10", {"\x1b[21~"}, false, {key("f10")}},
      {"f11", {"\x1b[23~"}, false, {key("f11")}},
      {"f12", {"\x1b[24~"}, false, {key("f12")}},
      {"ctrl+up", {"\x1b[1;5A"}, false, {key("ctrl+up")}},
      {"shift+up", {"\x1b[1;2A"}, false, {key("shift+up")}},
      {"alt+up", {"\x1b[1;3A"}, false, {key("up", true)}},
      {"ctrl+shift+left", {"\x1b[1;6D"}, false, {key("ctrl+shift+left")}},
      {"ctrl+alt+right", {"\x1b[1;7C"}, false, {key("ctrl+right", true)}},
      {"shift+f1 csi", {"\x1b[1;2P"}, false, {key("shift+f1")}},
      {"ctrl+delete", {"\x1b[3;5~"}, false, {key("ctrl+delete")}},
      {"shift+pgup", {"\x1b[5;2~"}, false, {key("shift+pgup")}},
      {"ctrl+f5", {"\x1b[15;5~"}, false, {key("ctrl+f5")}},
      {"csi then text", {"\x1b[Ahi"}, false, {key("up"), text("hi")}},
      {"text then csi", {"hi\x1b[B"}, false, {text("hi"), key("down")}},
      {"two keys", {"\x1b[A\x1b[B"}, false, {key("up"), key("down")}},
  });
}

// In the rxvt forms the last byte holds the modifier: $ is shift, ^ is ctrl, @ is both. A
// lower-case arrow letter means ctrl after ESC O but shift after ESC [. The Linux console's second
// bracket must not be taken as the final byte, or the letter after it would show up as typed text.
// The CSI u form puts the character code first and the modifier second, 97;5 for ctrl+a;
// modifyOtherKeys has them the other way round, 27;5;13 for ctrl+enter.
TEST(InputDecoder, Ss3RxvtLinuxAndOthers) {
  check({
      {"ss3 up", {"\x1bOA"}, false, {key("up")}},
      {"ss3 down", {"\x1bOB"}, false, {key("down")}},
      {"ss3 right", {"\x1bOC"}, false, {key("right")}},
      {"ss3 left", {"\x1bOD"}, false, {key("left")}},
      {"ss3 home", {"\x1bOH"}, false, {key("home")}},
      {"ss3 end", {"\x1bOF"}, false, {key("end")}},
      {"ss3 f1", {"\x1bOP"}, false, {key("f1")}},
      {"ss3 f2", {"\x1bOQ"}, false, {key("f2")}},
      {"ss3 f3", {"\x1bOR"}, false, {key("f3")}},
      {"ss3 f4", {"\x1bOS"}, false, {key("f4")}},
      {"ss3 shift+f1", {"\x1bO2P"}, false, {key("shift+f1")}},
      {"ss3 keypad enter", {"\x1bOM"}, false, {key("enter")}},
      {"ss3 keypad digit", {"\x1bOq"}, false, {text("1")}},
      {"rxvt ctrl+up", {"\x1bOa"}, false, {key("ctrl+up")}},
      {"rxvt ctrl+left", {"\x1bOd"}, false, {key("ctrl+left")}},
      {"rxvt shift+up", {"\x1b[a"}, false, {key("shift+up")}},
      {"rxvt shift+right", {"\x1b[c"}, false, {key("shift+right")}},
      {"rxvt shift+delete", {"\x1b[3$"}, false, {key("shift+delete")}},
      {"rxvt ctrl+pgup", {"\x1b[5^"}, false, {key("ctrl+pgup")}},
      {"rxvt ctrl+shift+home", {"\x1b[7@"}, false, {key("ctrl+shift+home")}},
      {"rxvt shift+insert then text", {"\x1b[2$x"}, false, {key("shift+insert"), text("x")}},
      {"linux f1", {"\x1b[[A"}, false, {key("f1")}},
      {"linux f5", {"\x1b[[E"}, false, {key("f5")}},
      {"csi u shift+enter", {"\x1b[13;2u"}, false, {key("shift+enter")}},
      {"csi u ctrl+a", {"\x1b[97;5u"}, false, {key("ctrl+a")}},
      {"csi u letter", {"\x1b[97u"}, false, {text("a")}},
      {"modifyOtherKeys ctrl+enter", {"\x1b[27;5;13~"}, false, {key("ctrl+enter")}},
  });
}

// A sequence nobody knows has to be swallowed up to and including its final byte, or its tail
// would appear as typing: after ESC [99~x only x may remain. A control byte breaks a sequence off
// but still counts itself, so the carriage return gives enter. An unfinished sequence with
// parameters is dropped when the input goes quiet, unlike a bare ESC [, which becomes alt+[.
TEST(InputDecoder, UnknownSequencesAreDroppedWhole) {
  check({
      {"focus in", {"\x1b[I"}, false, {}},
      {"focus out then key", {"\x1b[Oa"}, false, {text("a")}},
      {"unknown tilde number", {"\x1b[99~x"}, false, {text("x")}},
      {"unknown final", {"\x1b[5;3zq"}, false, {text("q")}},
      {"private reply", {"\x1b[?1;2cq"}, false, {text("q")}},
      {"unknown ss3", {"\x1bO5zq"}, false, {text("q")}},
      {"stray paste end", {"\x1b[201~ok"}, false, {text("ok")}},
      {"unfinished csi dropped when quiet", {"\x1b[1;5"}, true, {}},
      {"unfinished csi waits", {"\x1b[1;5"}, false, {}},
      {"long params", {"\x1b[" + std::string(200, '1') + "~z"}, false, {text("z")}},
      {"control inside csi", {"\x1b[1\rx"}, false, {key("enter"), text("x")}},
  });
}

// The X10 mouse form has no final byte to look for: after ESC [M the decoder has to wait for
// exactly three more bytes, whatever their values, so the space and the first "!" are held until
// the last one arrives.
TEST(InputDecoder, SplitSequences) {
  check({
      {"csi split after esc", {"\x1b", "[A"}, false, {key("up")}},
      {"csi split after bracket", {"\x1b[", "A"}, false, {key("up")}},
      {"csi split in params", {"\x1b[1;", "5A"}, false, {key("ctrl+up")}},
      {"tilde split", {"\x1b[2", "4~"}, false, {key("f12")}},
      {"ss3 split", {"\x1bO", "P"}, false, {key("f1")}},
      {"mouse sgr split", {"\x1b[<0;1", "0;5M"}, false, {mouse(9, 4, "left", MouseAction::press)}},
      {"x10 mouse split", {"\x1b[M", " !", "!"}, false, {mouse(0, 0, "left", MouseAction::press)}},
      {"byte by byte", {"\x1b", "[", "3", "~"}, false, {key("delete")}},
  });
}

// In the button number the low two bits pick the button, 4 adds shift, 8 alt, 16 ctrl, 32 motion
// and 64 the wheel. So 80 is 64 + 16, ctrl with wheel up, and 35 is 32 + 3, motion with no button
// held. The SGR form tells press from release by its final M or m and so can name the released
// button; X10 sends button 3 for a release, hence "none".
TEST(InputDecoder, Mouse) {
  using A = MouseAction;
  // X10 bytes are offset by 32, and positions by one more for counting from zero: "#*+" is 35, 42,
  // 43, giving button 3 at 9, 10. The raw 0xff bytes give 255 - 33 = 222, which holds only if they
  // are read as unsigned and not checked as UTF-8.
  check({
      {"sgr left press", {"\x1b[<0;10;5M"}, false, {mouse(9, 4, "left", A::press)}},
      {"sgr left release", {"\x1b[<0;10;5m"}, false, {mouse(9, 4, "left", A::release)}},
      {"sgr middle", {"\x1b[<1;1;1M"}, false, {mouse(0, 0, "middle", A::press)}},
      {"sgr right", {"\x1b[<2;3;4M"}, false, {mouse(2, 3, "right", A::press)}},
      {"sgr drag", {"\x1b[<32;7;8M"}, false, {mouse(6, 7, "left", A::motion)}},
      {"sgr motion no button", {"\x1b[<35;7;8M"}, false, {mouse(6, 7, "none", A::motion)}},
      {"sgr wheel up", {"\x1b[<64;2;3M"}, false, {mouse(1, 2, "wheel up", A::press)}},
      {"sgr wheel down", {"\x1b[<65;2;3M"}, false, {mouse(1, 2, "wheel down", A::press)}},
      {"sgr shift", {"\x1b[<4;1;1M"}, false, {mouse(0, 0, "left", A::press, true)}},
      {"sgr alt", {"\x1b[<8;1;1M"}, false, {mouse(0, 0, "left", A::press, false, true)}},
      {"sgr ctrl wheel",
       {"\x1b[<80;1;1M"},
       false,
       {mouse(0, 0, "wheel up", A::press, false, false, true)}},
      {"sgr big coords", {"\x1b[<0;300;200M"}, false, {mouse(299, 199, "left", A::press)}},
      {"sgr malformed dropped", {"\x1b[<0;5Mz"}, false, {text("z")}},
      {"x10 left press", {"\x1b[M !!"}, false, {mouse(0, 0, "left", A::press)}},
      {"x10 release", {"\x1b[M#*+"}, false, {mouse(9, 10, "none", A::release)}},
      {"x10 wheel down", {"\x1b[Ma%&"}, false, {mouse(4, 5, "wheel down", A::press)}},
      {"x10 drag", {"\x1b[M@##"}, false, {mouse(2, 2, "left", A::motion)}},
      {"x10 raw high bytes",
       {std::string("\x1b[M ") + "\xff\xff"},
       false,
       {mouse(222, 222, "left", A::press)}},
      {"mouse then text", {"\x1b[<0;1;1Mab"}, false, {mouse(0, 0, "left", A::press), text("ab")}},
  });
}

// Between the markers nothing acts as a key: a pasted 0x03 or ESC [A stays in the text, and only
// the full end marker closes the paste, even when it arrives one byte per read. CR and CR LF both
// become one line feed. An invalid byte turns into U+FFFD here, whereas in typed text it is
// dropped. A paste with no content gives no event.
TEST(InputDecoder, BracketedPaste) {
  check({
      {"simple", {"\x1b[200~hello\x1b[201~"}, false, {paste("hello")}},
      {"line breaks",
       {"\x1b[200~one\rtwo\r\nthree\nfour\x1b[201~"},
       false,
       {paste("one\ntwo\nthree\nfour")}},
      {"esc inside",
       {"\x1b[200~a\x1b[Ab\x1b"
        "c\x1b[201~"},
       false,
       {paste("a\x1b[Ab\x1b"
              "c")}},
      {"spaces and controls stay text",
       {"\x1b[200~ x\ty \x03\x1b[201~"},
       false,
       {paste(" x\ty \x03")}},
      {"split across reads",
       {"\x1b[20", "0~par", "t one ", "part two\x1b[2", "01~"},
       false,
       {paste("part one part two")}},
      {"end marker byte by byte", {"\x1b[200~x\x1b", "[", "2", "0", "1", "~"}, false, {paste("x")}},
      {"utf8 split inside", {"\x1b[200~\xe2\x82", "\xac\x1b[201~"}, false, {paste("\xe2\x82\xac")}},
      {"keys around", {"a\x1b[200~b c\x1b[201~d"}, false, {text("a"), paste("b c"), text("d")}},
      {"empty paste", {"\x1b[200~\x1b[201~x"}, false, {text("x")}},
      {"invalid utf8 replaced", {"\x1b[200~a\xffz\x1b[201~"}, false, {paste("a\xef\xbf\xbdz")}},
      {"unfinished paste waits", {"\x1b[200~abc"}, false, {}},
  });
}

// A paste larger than the program takes is dropped as it arrives, never
// held whole, and told once at its end; what follows is read as before.
TEST(InputDecoder, AHugePasteIsRefused) {
  InputDecoder d;
  EXPECT_TRUE(d.feed("\x1b[200~").empty());
  const std::string mb(size_t{1} << 20, 'x');
  // The shift rounds the limit down to whole MiB, so two extra rounds carry the paste more than 1
  // MiB past it. Each feed must return nothing, including those after the limit is crossed.
  for (size_t k = 0; k < (term::pasteMost >> 20) + 2; ++k) EXPECT_TRUE(d.feed(mb).empty());
  const auto evs = d.feed("\x1b[201~ok");
  ASSERT_EQ(evs.size(), 2u);
  // The refusal carries no text but keeps the paste flag.
  Key refused{term::pasteRefusedType, ""};
  refused.paste = true;
  EXPECT_EQ(std::get<Key>(evs[0]), refused);
  EXPECT_EQ(std::get<Key>(evs[1]), text("ok"));
  // A refused paste must not leave its mark on the decoder: the next one starts counting afresh.
  EXPECT_EQ(std::get<Key>(d.feed("\x1b[200~small\x1b[201~")[0]), paste("small"));
}

// If the end marker is slow to come, expiry gives out the text so far without leaving paste mode.
// Otherwise the line breaks in the remainder would turn into enter keys.
TEST(InputDecoder, StalledPasteIsHandedOutAndStaysPaste) {
  InputDecoder d;
  EXPECT_TRUE(d.feed("\x1b[200~first\r").empty());
  // Has to be an ASSERT, since the next line dereferences the optional.
  ASSERT_TRUE(d.waitLimit().has_value());
  EXPECT_EQ(*d.waitLimit(), term::slowTimeout);
  auto evs = d.expire();
  ASSERT_EQ(evs.size(), 1u);
  // The trailing CR is already turned into a line feed, though nothing has followed it yet.
  EXPECT_EQ(std::get<Key>(evs[0]), paste("first\n"));
  EXPECT_TRUE(d.inPaste());
  // The rest is still text, not an enter key.
  evs = d.feed("\rsecond\x1b[201~\r");
  // The same byte gives two results: the CR before "second" is still inside the paste and becomes
  // a line feed, and the one after the end marker is an enter key.
  ASSERT_EQ(evs.size(), 2u) << show(evs);
  EXPECT_EQ(std::get<Key>(evs[0]), paste("\nsecond"));
  EXPECT_EQ(std::get<Key>(evs[1]), key("enter"));
  EXPECT_FALSE(d.inPaste());
}

// No limit means the caller has nothing to wake up for. A started escape sequence gets escTimeout;
// a cut character or pasted text gets slowTimeout. An open paste with no text yet sets no limit,
// as expiry would have nothing to hand out.
TEST(InputDecoder, WaitLimits) {
  struct Limit {
    const char* name;
    std::string input;
    std::optional<std::chrono::milliseconds> want;
  };
  const std::vector<Limit> cases = {
      {"nothing held", "abc", std::nullopt},
      {"lone esc", "\x1b", term::escTimeout},
      {"unfinished csi", "\x1b[1;", term::escTimeout},
      {"unfinished utf8", "\xe2\x82", term::slowTimeout},
      {"paste open, nothing yet", "\x1b[200~", std::nullopt},
      {"paste with text", "\x1b[200~x", term::slowTimeout},
  };
  for (const auto& c : cases) {
    InputDecoder d;
    // The returned events are ignored on purpose; only what stays held decides the limit.
    d.feed(c.input);
    EXPECT_EQ(d.waitLimit(), c.want) << "case " << c.name;
  }
}

TEST(InputDecoder, EveryPrefixOfASequenceWaits) {
  // Whatever point a read ends at, nothing is emitted early and the whole
  // event arrives once the rest comes.
  const std::vector<std::pair<std::string, Event>> seqs = {
      {"\x1b[1;5A", key("ctrl+up")},
      {"\x1b[<65;12;34M", mouse(11, 33, "wheel down", MouseAction::press)},
      {"\x1b[15~", key("f5")},
      {"\x1bOP", key("f1")},
      {"\xf0\x9f\x98\x80", text("\xf0\x9f\x98\x80")},
      {"\x1b[200~a\rb\x1b[201~", paste("a\nb")},
  };
  for (const auto& [seq, want] : seqs) {
    // Cuts run from 1 to size - 1, so neither half is empty: the five bytes of ESC [15~ are split
    // in four ways. Expiry is never called, so even the cut right after ESC must wait instead of
    // giving esc.
    for (size_t cut = 1; cut < seq.size(); ++cut) {
      InputDecoder d;
      auto first = d.feed(seq.substr(0, cut));
      auto second = d.feed(seq.substr(cut));
      EXPECT_TRUE(first.empty()) << "sequence " << show({want}) << " cut at " << cut << ": "
                                 << show(first);
      // Stops the test on a wrong count, because the next line reads the first element.
      ASSERT_EQ(second.size(), 1u) << "sequence " << show({want}) << " cut at " << cut;
      EXPECT_EQ(second[0], want) << "cut at " << cut;
    }
  }
}

}  // namespace
