// The worker pool: jobs run off the caller's thread, the thread count stays
// bounded, and shutting down never waits on a stuck job for long.
#include "tea/workers.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <memory>
#include <mutex>
#include <set>
#include <thread>

namespace {

using namespace std::chrono_literals;

TEST(WorkerPool, RunsEveryJobWithBoundedThreads) {
  std::atomic<int> done{0};
  std::mutex mu;
  std::set<std::thread::id> threads;
  {
    tea::detail::WorkerPool pool(3);
    for (int i = 0; i < 50; ++i)
      pool.submit([&] {
        {
          std::lock_guard lk(mu);
          threads.insert(std::this_thread::get_id());
        }
        ++done;
      });
    // Wait (bounded) for all jobs, then stop.
    for (int i = 0; i < 500 && done.load() < 50; ++i) std::this_thread::sleep_for(10ms);
    pool.shutdown(5s);
  }
  EXPECT_EQ(done.load(), 50);
  EXPECT_LE(threads.size(), 3u);
  EXPECT_EQ(threads.count(std::this_thread::get_id()), 0u);
}

TEST(WorkerPool, ExceptionsStayInTheJob) {
  std::promise<void> ran;
  tea::detail::WorkerPool pool(1);
  pool.submit([] { throw std::runtime_error("job failed"); });
  pool.submit([&] { ran.set_value(); });
  EXPECT_EQ(ran.get_future().wait_for(5s), std::future_status::ready);
}

TEST(WorkerPool, ShutdownLetsAStuckJobGoWithoutDanglingState) {
  // The job owns what it uses; the pool can go away before the job ends.
  auto release = std::make_shared<std::promise<void>>();
  auto finished = std::make_shared<std::promise<void>>();
  std::shared_future<void> gate = release->get_future().share();
  auto finishedFuture = finished->get_future();
  auto started = std::make_shared<std::promise<void>>();
  auto startedFuture = started->get_future();
  {
    tea::detail::WorkerPool pool(2);
    pool.submit([gate, finished, started] {
      started->set_value();
      gate.wait();
      finished->set_value();
    });
    std::atomic<bool> dropped{true};
    ASSERT_EQ(startedFuture.wait_for(5s), std::future_status::ready);
    pool.shutdown(20ms);                           // returns although the job is still running
    pool.submit([&dropped] { dropped = false; });  // refused after shutdown
    EXPECT_TRUE(dropped.load());
  }
  release->set_value();
  EXPECT_EQ(finishedFuture.wait_for(5s), std::future_status::ready);
}

}  // namespace
