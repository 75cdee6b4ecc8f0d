// A shell run's audit record that survives the program: a command may end
// VELMAR itself (kill -9 $PPID, a signal that dumps core), and then the line
// that the runner writes once the command has ended is never written.
#pragma once

#include <sys/types.h>

#include <cstddef>

#include <string>
#include <string_view>

// A small process forked before a command starts, holding the command's
// record with "ok" false, ready to append. Settling it (at the latest when
// it goes out of scope) tells it the runner has written the record itself,
// and it ends without a word; when the program ends before that, however it
// ends, the witness sees its pipe close and appends the record. It keeps no
// descriptor of the program's but the log and its pipe, and is in a session
// of its own, so a signal to the terminal does not reach it.
class AuditWitness {
 public:
  AuditWitness(const std::string& dataDir, std::string_view tool, std::string_view arg,
               std::string_view key);
  ~AuditWitness();
  AuditWitness(const AuditWitness&) = delete;
  AuditWitness& operator=(const AuditWitness&) = delete;

  // The record has been written by the runner: the witness ends silently.
  void settle();

 private:
  pid_t pid_ = -1;
  size_t spareSlot_ = 0;
  int pipe_ = -1;  // the write end; closing it without a byte means "write it"
};
