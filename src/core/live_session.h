// The session of this run as it goes: its id, title and tokens, and the
// journal that keeps it in its file.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "state/conversation.h"

struct App;

// Where the session is kept as it happens: told of each history record and
// each transcript entry as it is added (a reply once it has ended), of the
// title and of each cut back of the conversation. After the update it hands
// what it was told to a save (core/saves.h), and tells what went wrong when
// the model can take a new entry.
struct SessionSink {
  virtual ~SessionSink() = default;
  // `app` is the model as it stands: a new session's file is headed by its
  // chosen model and effort when the first line is sent.
  virtual void record(const HistRec& rec, const App& app) = 0;
  virtual void entry(const ChatMsg& entry) = 0;
  virtual void title(const std::string& text) = 0;
  // The conversation now holds only its first `history` records and first
  // `entries` transcript entries.
  virtual void cut(size_t history, size_t entries) = 0;
  virtual void report(App& app) = 0;
};

struct LiveSession {
  std::string id;  // 12 lowercase hex digits
  // Set once, by the first title that comes back.
  std::string title;
  // A title request went out; never set back, so a run asks once.
  bool titleStarted = false;
  std::chrono::system_clock::time_point start;
  // Tokens charged in this session; not capped, unlike the day's count.
  int64_t tokens = 0;
  // Where the session is kept, and the file it goes to; none in tests.
  std::shared_ptr<SessionSink> journal;
  std::string file;

  // The session's title, unless it has one already.
  void setTitle(const std::string& text);
  // Whether the title is to be asked for now: true the first time only.
  bool startTitle();
  // Adds n charged tokens.
  void addTokens(int64_t n);
};
