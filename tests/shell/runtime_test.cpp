/*
 * Checks the ordering and thread guarantees of the shared network thread. Work is posted from
 * several threads or from the network thread itself, and a promise tells the test thread when the
 * last task has run, so results are read only after that.
 */
#include "shell/runtime.h"

#include <atomic>
#include <future>
#include <memory>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace kivo {
namespace {

TEST(NetworkThread, RunsPostedWorkInOrderOnItsOwnThread) {
  constexpr int kPosters = 4;
  constexpr int kEach = 500;
  // Sized before the threads start, so the inner vectors never move while tasks append to them.
  std::vector<std::vector<int>> seen(kPosters);  // touched only on the network thread
  std::atomic<int> off_thread{0};
  std::promise<void> done;
  std::atomic<int> left{kPosters * kEach};
  std::vector<std::thread> posters;
  for (int p = 0; p < kPosters; ++p) {
    posters.emplace_back([&, p] {
      for (int i = 0; i < kEach; ++i) {
        network_thread().post([&, p, i] {
          if (!on_network_thread()) ++off_thread;
          seen[p].push_back(i);
          // Counts down from 4 * 500 = 2000, so the promise is set exactly once, by the last task
          // to run.
          if (--left == 0) done.set_value();
        });
      }
    });
  }
  for (auto& t : posters) t.join();
  done.get_future().get();
  EXPECT_EQ(off_thread.load(), 0);
  for (const auto& order : seen) {
    ASSERT_EQ(order.size(), static_cast<std::size_t>(kEach));
    // Order is promised per poster only; tasks of different posters may interleave.
    for (int i = 0; i < kEach; ++i) ASSERT_EQ(order[i], i);
  }
  EXPECT_FALSE(on_network_thread());
}

TEST(NetworkThread, DispatchRunsAtOnceOnTheNetworkThreadAndPostsFromElsewhere) {
  std::promise<std::vector<int>> result;
  network_thread().post([&result] {
    // Shared because the posted task runs after this one has returned and its locals are gone.
    auto steps = std::make_shared<std::vector<int>>();
    network_thread().post([steps, &result] {
      steps->push_back(3);
      result.set_value(*steps);
    });
    // Already on the network thread, so this runs before the next line and gives 1, then 2. The
    // task posted earlier waits for the current one to end and adds 3.
    network_thread().dispatch([steps] { steps->push_back(1); });
    steps->push_back(2);
  });
  EXPECT_EQ(result.get_future().get(), (std::vector<int>{1, 2, 3}));

  std::promise<bool> ran_there;
  network_thread().dispatch([&] { ran_there.set_value(on_network_thread()); });
  EXPECT_TRUE(ran_there.get_future().get());
}

}  // namespace
}  // namespace kivo
