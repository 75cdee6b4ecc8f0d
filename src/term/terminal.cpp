/*
 * Switches a terminal into raw mode and its screen modes, and takes it back out through one stack
 * of undos. When open() runs first, the undo for the settings lies at the bottom, so they are put
 * back last. As the stack grows, publish() hands the crash handler the same undos as one byte
 * string. restore() empties the stack and clears the mode flags, after which each mode can be
 * switched on again.
 */
#include "term/terminal.h"

#include <errno.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cstring>

#include "term/signals.h"

namespace term {

namespace {

// A crash can strike in the middle of a frame: end synchronized output and
// reset the attributes before the mode undos.
constexpr std::string_view crashPrefix = "\x1b[?2026l\x1b[0m";

}  // namespace

std::optional<std::string> Terminal::open() {
  if (!isatty(in_)) return "could not open a terminal: " + std::string(std::strerror(ENOTTY));
  if (tcgetattr(in_, &saved_) != 0)
    return "could not open a terminal: " + std::string(std::strerror(errno));
  termios raw = saved_;
  raw.c_iflag &=
      ~static_cast<tcflag_t>(IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR | ICRNL | IXON);
  raw.c_oflag &= ~static_cast<tcflag_t>(OPOST);
  // Without ISIG a ctrl+c arrives as the byte 3 instead of raising SIGINT, and without ICANON
  // input comes byte by byte rather than by line.
  raw.c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHONL | ICANON | ISIG | IEXTEN);
  raw.c_cflag &= ~static_cast<tcflag_t>(CSIZE | PARENB);
  raw.c_cflag |= CS8;
  // A blocking read returns as soon as one byte is there, with no timer.
  raw.c_cc[VMIN] = 1;
  raw.c_cc[VTIME] = 0;
  // The undo goes first, so a failure half-way still puts the settings back.
  undo_.push_back(Undo{"", true});
  publish();
  if (tcsetattr(in_, TCSANOW, &raw) != 0) {
    std::string err = "could not open a terminal: " + std::string(std::strerror(errno));
    restore();
    return err;
  }
  return std::nullopt;
}

void Terminal::push(std::string_view on, std::string off) {
  // The undo is recorded and published before the mode goes on, so a crash between the two steps
  // still switches it off.
  undo_.push_back(Undo{std::move(off), false});
  publish();
  write(on);
}

void Terminal::enterAltScreen() {
  if (altScreen_) return;
  altScreen_ = true;
  // Clear the alternate screen: some terminals keep what it showed before.
  push(std::string(seq::altScreenOn) + "\x1b[H\x1b[2J", std::string(seq::altScreenOff));
}

void Terminal::hideCursor() {
  if (cursorHidden_) return;
  cursorHidden_ = true;
  push(seq::cursorHide, std::string(seq::cursorShow));
}

void Terminal::enableMouse() {
  if (mouse_) return;
  mouse_ = true;
  push(seq::mouseOn, std::string(seq::mouseOff));
}

void Terminal::enableBracketedPaste() {
  if (paste_) return;
  paste_ = true;
  push(seq::pasteOn, std::string(seq::pasteOff));
}

void Terminal::publish() {
  std::string bytes(crashPrefix);
  bool settings = false;
  // Newest first, the order restore() uses. The settings carry no place in the byte string, so
  // they travel as a flag.
  for (auto it = undo_.rbegin(); it != undo_.rend(); ++it) {
    bytes += it->bytes;
    settings = settings || it->settings;
  }
  armCrashRestore(in_, settings ? &saved_ : nullptr, out_, bytes);
}

void Terminal::restore() {
  if (undo_.empty()) return;
  disarmCrashRestore();
  while (!undo_.empty()) {
    Undo u = std::move(undo_.back());
    undo_.pop_back();
    if (u.settings) {
      tcsetattr(in_, TCSANOW, &saved_);
    } else {
      write(u.bytes);
    }
  }
  altScreen_ = cursorHidden_ = mouse_ = paste_ = false;
}

Size Terminal::size() const {
  winsize ws{};
  // A terminal may answer with zero columns or rows; that counts as no answer.
  if ((ioctl(out_, TIOCGWINSZ, &ws) == 0 || ioctl(in_, TIOCGWINSZ, &ws) == 0) && ws.ws_col > 0 &&
      ws.ws_row > 0)
    return {ws.ws_col, ws.ws_row};
  return {80, 24};
}

bool Terminal::write(std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = ::write(out_, bytes.data(), bytes.size());
    if (n > 0) {
      bytes.remove_prefix(static_cast<size_t>(n));
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      // A non-blocking output that is full gets up to a second to make room; after that the write
      // gives up, possibly with part of the bytes already sent.
      pollfd p{out_, POLLOUT, 0};
      if (poll(&p, 1, 1000) > 0) continue;
    }
    return false;
  }
  return true;
}

}  // namespace term
