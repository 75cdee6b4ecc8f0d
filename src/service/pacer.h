// Pacing a streamed reply to the screen. Fragments that arrive while the
// last text sent is still on its way to the screen are gathered and sent as
// one; when the gathered text grows past a limit, the reader waits for the
// screen. A flood then never piles up faster than frames can show it, and
// the loop applies one bounded piece of text per frame.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <stop_token>
#include <string>
#include <string_view>

namespace service {

// Gathered text is sent on, waiting if need be, once it is this long.
inline constexpr size_t paceGather = 262144;
// How long the reader waits for the screen before it sends anyway, so that
// a receiver that never gives receipts back cannot stall it for good.
inline constexpr std::chrono::milliseconds pacePatience{2000};

class FragmentPacer {
 public:
  // Sends one piece of text with its receipt. The receiver holds the
  // receipt until the text is on screen; dropping it lets the next piece go.
  using Send = std::function<void(std::string text, std::shared_ptr<const void> receipt)>;

  // A stop of `stop` ends any wait at once: the request is being given up.
  explicit FragmentPacer(Send send, std::stop_token stop = {}, size_t gather = paceGather,
                         std::chrono::milliseconds patience = pacePatience);

  // Takes a fragment: sent at once when nothing is on its way, gathered
  // otherwise, and sent after a wait when the gathering is full.
  void add(std::string_view text);
  // Sends whatever is gathered without waiting (the reply has ended).
  void flush();

 private:
  struct Gate {
    std::mutex mu;
    std::condition_variable_any cv;
    int out = 0;  // receipts not yet given back
  };
  void send();

  Send send_;
  std::stop_token stop_;
  size_t gather_;
  std::chrono::milliseconds patience_;
  std::shared_ptr<Gate> gate_ = std::make_shared<Gate>();
  std::string pending_;
};

}  // namespace service
