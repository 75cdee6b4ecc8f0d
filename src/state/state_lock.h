// One advisory lock for every save into the data folder. Two copies of the
// program may run in the same home; each save re-reads the file under the
// lock and changes only what it owns, so neither undoes the other's work.
#pragma once

#include <string>

class StateLock {
 public:
  enum class Wait { bounded, never };

  // Takes the lock on the lock file of the data folder `dataDir`. `bounded`
  // waits a short while for another copy to finish its save and then goes on
  // without the lock, rather than hold every later save (and the end of the
  // program, which waits for them) behind a copy that is stuck; `never` only
  // tries once.
  explicit StateLock(const std::string& dataDir, Wait wait = Wait::bounded);
  ~StateLock();
  StateLock(const StateLock&) = delete;
  StateLock& operator=(const StateLock&) = delete;

  bool held() const { return held_; }

 private:
  int fd_ = -1;
  bool held_ = false;
};

// Removes the temporary files of saves into `dataDir` that a crash cut
// short. Does nothing while another copy of the program holds the lock: its
// save may be under way, and the next start cleans up instead.
void removeCrashLeftovers(const std::string& dataDir);
