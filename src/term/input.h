// The input decoder: turns the bytes a terminal sends into key and mouse
// events. It does no I/O of its own; the caller feeds it what it read and
// tells it when the input went quiet, so it can be tested with plain strings.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace term {

struct Key {
  // "enter", "up", "ctrl+a", "f1", " " … or "runes" for typed characters.
  std::string type;
  std::string runes;  // UTF-8 characters of a "runes" key
  bool alt = false;
  bool paste = false;

  bool operator==(const Key&) const = default;
};

enum class MouseAction { press, release, motion };

struct Mouse {
  int x = 0;  // column, from 0
  int y = 0;  // row, from 0
  bool shift = false;
  bool alt = false;
  bool ctrl = false;
  MouseAction action = MouseAction::press;
  std::string button = "none";

  bool operator==(const Mouse&) const = default;
};

using Event = std::variant<Key, Mouse>;

inline constexpr const char* runesType = "runes";

// How long a lone ESC (or an unfinished sequence) waits for its next byte
// before it counts as the escape key.
inline constexpr std::chrono::milliseconds escTimeout{50};
// How long a paste or a split character may stall before what has arrived is
// given out anyway.
inline constexpr std::chrono::milliseconds slowTimeout{500};

// The most a paste may hold: a larger one is dropped whole as it arrives
// and told by one "paste refused" key at its end.
inline constexpr size_t pasteMost = size_t{16} << 20;
inline constexpr const char* pasteRefusedType = "paste refused";

class InputDecoder {
 public:
  // Decodes `bytes` after whatever was held back; an unfinished sequence or
  // character at the end is kept for the next call.
  std::vector<Event> feed(std::string_view bytes);

  // How long to wait for more input before calling expire(); nullopt when
  // nothing is held back.
  std::optional<std::chrono::milliseconds> waitLimit() const;

  // The input stayed quiet for waitLimit(): a held ESC becomes the escape
  // key, an unfinished sequence is dropped, a stalled paste is handed out.
  std::vector<Event> expire();

  bool inPaste() const { return pasting_; }

 private:
  void decode(std::vector<Event>& out, bool final);
  void flushRunes(std::vector<Event>& out);
  // Length of the item at `pos` (0 when more bytes are needed), and the
  // event it stands for, if any.
  size_t escape(size_t pos, bool final, std::vector<Event>& out);
  size_t csiSequence(size_t pos, bool final, std::vector<Event>& out);
  size_t ss3Sequence(size_t pos, bool final, std::vector<Event>& out);
  size_t escRun(size_t pos, bool final, std::vector<Event>& out);
  size_t altKey(size_t pos, bool final, std::vector<Event>& out);
  void takePaste(std::vector<Event>& out, bool final);
  void keepPaste(std::string_view bytes);

  std::string buf_;
  std::string runes_;
  bool pasting_ = false;
  bool pasteRefused_ = false;  // the paste under way went past pasteMost
  std::string paste_;
};

// Name of a key event as a person would write it ("alt+up", "ctrl+c", "a").
std::string describe(const Event& ev);

}  // namespace term
