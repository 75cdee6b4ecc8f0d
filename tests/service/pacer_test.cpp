// Pacing a flood of fragments to the screen.
#include "service/pacer.h"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <stop_token>
#include <thread>
#include <vector>

namespace {

using service::FragmentPacer;

// What the pacer sent, with the receipts still held.
struct Sent {
  std::mutex mu;
  std::vector<std::string> texts;
  std::vector<std::shared_ptr<const void>> receipts;

  FragmentPacer::Send sink() {
    return [this](std::string text, std::shared_ptr<const void> receipt) {
      std::lock_guard lock(mu);
      texts.push_back(std::move(text));
      receipts.push_back(std::move(receipt));
    };
  }
  void releaseAll() {
    std::lock_guard lock(mu);
    receipts.clear();
  }
};

TEST(FragmentPacer, SendsAtOnceWhileTheScreenKeepsUp) {
  Sent sent;
  FragmentPacer pacer(sent.sink(), {}, 100);
  for (const char* f : {"a", "b", "c"}) {
    pacer.add(f);
    sent.releaseAll();
  }
  pacer.flush();
  EXPECT_EQ(sent.texts, (std::vector<std::string>{"a", "b", "c"}));
}

TEST(FragmentPacer, GathersWhileAFragmentIsOnItsWay) {
  Sent sent;
  FragmentPacer pacer(sent.sink(), {}, 100);
  pacer.add("first ");
  pacer.add("second ");
  pacer.add("third");
  EXPECT_EQ(sent.texts, (std::vector<std::string>{"first "}));
  sent.releaseAll();
  pacer.add(" fourth");
  EXPECT_EQ(sent.texts, (std::vector<std::string>{"first ", "second third fourth"}));
  pacer.add("!");
  pacer.flush();
  pacer.flush();
  EXPECT_EQ(sent.texts, (std::vector<std::string>{"first ", "second third fourth", "!"}));
}

// A full gathering waits for the receipt: nothing more is sent before the
// screen gives it back.
TEST(FragmentPacer, AFullGatheringWaitsForTheScreen) {
  Sent sent;
  FragmentPacer pacer(sent.sink(), {}, 10, std::chrono::minutes(1));
  pacer.add("held");
  pacer.add(std::string(4, 'x'));  // gathered
  std::atomic<bool> released{false};
  std::vector<bool> releasedAtSend;
  std::thread reader([&] {
    pacer.add(std::string(8, 'y'));  // 12 bytes gathered: waits
    releasedAtSend.push_back(released.load());
  });
  released = true;
  sent.releaseAll();
  reader.join();
  EXPECT_EQ(releasedAtSend, (std::vector<bool>{true}));
  EXPECT_EQ(sent.texts, (std::vector<std::string>{"held", "xxxxyyyyyyyy"}));
}

// A request being given up does not wait for the screen: the stop ends the
// wait at once, however patient the pacer is.
TEST(FragmentPacer, AStopEndsTheWaitForTheScreen) {
  Sent sent;
  std::stop_source stop;
  FragmentPacer pacer(sent.sink(), stop.get_token(), 4, std::chrono::hours(1));
  pacer.add("held");
  std::thread reader([&] { pacer.add("gathered"); });
  stop.request_stop();
  reader.join();
  EXPECT_EQ(sent.texts, (std::vector<std::string>{"held", "gathered"}));
}

// A receiver that never gives receipts back delays the reader, but does not
// stop it.
TEST(FragmentPacer, AReceiptNeverGivenBackOnlyDelays) {
  Sent sent;
  FragmentPacer pacer(sent.sink(), {}, 4, std::chrono::milliseconds(1));
  for (int i = 0; i < 5; ++i) pacer.add("abcd");
  pacer.flush();
  std::string all;
  for (const auto& t : sent.texts) all += t;
  EXPECT_EQ(all, "abcdabcdabcdabcdabcd");
  EXPECT_EQ(sent.texts.size(), 5u);
}

}  // namespace
