/*
 * Tracks how many sent pieces still have a receipt held, and gathers new fragments while there are
 * any. Releasing a receipt lowers the count and wakes a waiting add().
 */
#include "service/pacer.h"

#include <utility>

namespace service {
namespace {

// Opens the gate when the last holder of the text's receipt lets go.
struct Receipt {
  std::function<void()> done;
  ~Receipt() { done(); }
};

}  // namespace

FragmentPacer::FragmentPacer(Send send, std::stop_token stop, size_t gather,
                             std::chrono::milliseconds patience)
    : send_(std::move(send)), stop_(std::move(stop)), gather_(gather), patience_(patience) {}

void FragmentPacer::add(std::string_view text) {
  pending_.append(text);
  {
    std::unique_lock lock(gate_->mu);
    if (gate_->out > 0) {
      if (pending_.size() < gather_) return;
      gate_->cv.wait_for(lock, stop_, patience_, [&] { return gate_->out == 0; });
    }
  }
  send();
}

void FragmentPacer::flush() {
  if (!pending_.empty()) send();
}

void FragmentPacer::send() {
  {
    std::lock_guard lock(gate_->mu);
    // Counted before `send_` runs, since the receiver may drop the receipt within that call.
    ++gate_->out;
  }
  auto receipt = std::make_shared<Receipt>();
  // The receipt shares ownership of the gate, so it can be released after the pacer is gone.
  receipt->done = [gate = gate_] {
    std::lock_guard lock(gate->mu);
    --gate->out;
    gate->cv.notify_all();
  };
  std::string text = std::move(pending_);
  pending_.clear();
  send_(std::move(text), std::move(receipt));
}

}  // namespace service
