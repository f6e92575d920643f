#include "shell/runtime.h"

#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <thread>
#include <unordered_map>
#include <vector>

#include <asio/executor_work_guard.hpp>
#include <asio/post.hpp>

namespace kivo {

asio::io_context& runtime() {
  // Leaked on purpose: tasks may still be running on the workers when the process exits, and
  // nothing is flushed at exit.
  static asio::io_context* const context = [] {
    auto* ctx = new asio::io_context();
    // Keeps run() from returning while no work is queued.
    static const auto guard = asio::make_work_guard(*ctx);
    const unsigned workers = std::clamp(std::thread::hardware_concurrency(), 2u, 4u);
    for (unsigned i = 0; i < workers; ++i) {
      std::thread([ctx] { ctx->run(); }).detach();
    }
    return ctx;
  }();
  return *context;
}

namespace {

thread_local bool t_on_network_thread = false;

[[noreturn]] void fail(const char* what) {
  std::fprintf(stderr, "KIVO Messenger: the network thread failed: %s\n", what);
  std::fflush(stderr);
  std::abort();
}

class NetworkLoop final : public NetworkThread {
 public:
  NetworkLoop() {
    epoll_ = epoll_create1(EPOLL_CLOEXEC);
    wake_ = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (epoll_ < 0 || wake_ < 0) fail("cannot create its epoll set");
    epoll_event ev{};
    ev.events = EPOLLIN;
    ev.data.fd = wake_;
    if (epoll_ctl(epoll_, EPOLL_CTL_ADD, wake_, &ev) != 0) fail("cannot watch its wake-up event");
    std::thread([this] {
      // The loop runs inside an io_context so that coroutines resumed here keep Asio's per-thread
      // recycling of their frames and handlers.
      asio::io_context context(1);
      asio::post(context, [this] { run(); });
      context.run();
    }).detach();
  }

  void post(NetworkTask task) override {
    bool wake = false;
    {
      std::lock_guard lock(mutex_);
      queue_.push_back(std::move(task));
      wake = sleeping_.exchange(false, std::memory_order_relaxed);
    }
    if (wake) {
      const std::uint64_t one = 1;
      [[maybe_unused]] const auto written = ::write(wake_, &one, sizeof one);
    }
  }

  void watch(int fd, SocketOwner& owner, bool read, bool write) override {
    const std::uint32_t events = (read ? EPOLLIN : 0u) | (write ? EPOLLOUT : 0u);
    auto [it, added] = sockets_.try_emplace(fd, Socket{&owner, events});
    if (!added) {
      it->second.owner = &owner;
      if (it->second.events == events) return;
      it->second.events = events;
    }
    epoll_event ev{};
    ev.events = events;
    ev.data.fd = fd;
    if (epoll_ctl(epoll_, added ? EPOLL_CTL_ADD : EPOLL_CTL_MOD, fd, &ev) == 0) return;
    // A descriptor closed behind our back left the set on its own; its number may be in use again.
    if (errno == ENOENT && epoll_ctl(epoll_, EPOLL_CTL_ADD, fd, &ev) == 0) return;
    if (errno == EEXIST && epoll_ctl(epoll_, EPOLL_CTL_MOD, fd, &ev) == 0) return;
    sockets_.erase(fd);
  }

  void forget(int fd) override {
    if (sockets_.erase(fd) == 0) return;
    epoll_ctl(epoll_, EPOLL_CTL_DEL, fd, nullptr);
  }

  void set_deadline(TimerOwner& owner,
                    std::optional<std::chrono::steady_clock::time_point> when) override {
    const auto it = std::find_if(timers_.begin(), timers_.end(),
                                 [&](const Timer& t) { return t.owner == &owner; });
    if (!when) {
      if (it != timers_.end()) timers_.erase(it);
    } else if (it != timers_.end()) {
      it->when = *when;
    } else {
      timers_.push_back(Timer{&owner, *when});
    }
  }

 private:
  struct Socket {
    SocketOwner* owner;
    std::uint32_t events;
  };
  struct Timer {
    TimerOwner* owner;
    std::chrono::steady_clock::time_point when;
  };

  [[noreturn]] void run() {
    t_on_network_thread = true;
    std::vector<NetworkTask> batch;
    epoll_event events[64];
    for (;;) {
      {
        std::lock_guard lock(mutex_);
        batch.swap(queue_);
      }
      for (NetworkTask& task : batch) task();
      batch.clear();

      int timeout = wait_limit_ms();
      {
        std::lock_guard lock(mutex_);
        if (!queue_.empty()) {
          timeout = 0;
        } else if (timeout != 0) {
          sleeping_.store(true, std::memory_order_relaxed);
        }
      }
      const int n = epoll_wait(epoll_, events, 64, timeout);
      // Without the lock: a post that still sees the flag set only wakes the loop once more.
      sleeping_.store(false, std::memory_order_relaxed);
      for (int i = 0; i < n; ++i) {
        const int fd = events[i].data.fd;
        if (fd == wake_) {
          std::uint64_t count = 0;
          [[maybe_unused]] const auto got = ::read(wake_, &count, sizeof count);
          continue;
        }
        // An owner may have let go of the socket while handling an earlier event of this round.
        const auto it = sockets_.find(fd);
        if (it == sockets_.end()) continue;
        const std::uint32_t e = events[i].events;
        it->second.owner->socket_ready(fd, (e & EPOLLIN) != 0, (e & EPOLLOUT) != 0,
                                       (e & (EPOLLERR | EPOLLHUP)) != 0);
      }
      fire_deadlines();
    }
  }

  // Milliseconds until the earliest deadline, rounded up; -1 without one.
  int wait_limit_ms() const {
    if (timers_.empty()) return -1;
    auto earliest = timers_.front().when;
    for (const Timer& t : timers_) earliest = std::min(earliest, t.when);
    const auto left = earliest - std::chrono::steady_clock::now();
    if (left <= std::chrono::steady_clock::duration::zero()) return 0;
    const auto ms = std::chrono::ceil<std::chrono::milliseconds>(left).count();
    return static_cast<int>(std::min<std::int64_t>(ms, 60'000));
  }

  void fire_deadlines() {
    const auto now = std::chrono::steady_clock::now();
    // One at a time: an owner told may set, move or clear deadlines, and one that is gone has
    // cleared its own. A deadline set meanwhile lies after `now`.
    for (;;) {
      const auto due = std::find_if(timers_.begin(), timers_.end(),
                                    [&](const Timer& t) { return t.when <= now; });
      if (due == timers_.end()) return;
      TimerOwner* owner = due->owner;
      timers_.erase(due);
      owner->deadline_reached();
    }
  }

  int epoll_ = -1;
  int wake_ = -1;
  std::mutex mutex_;
  std::vector<NetworkTask> queue_;  // guarded by mutex_
  // The loop waits, or is about to. Set and taken by posts under mutex_, so a post made after the
  // loop found the queue empty always sees it.
  std::atomic<bool> sleeping_{false};
  // Only on the network thread.
  std::unordered_map<int, Socket> sockets_;
  std::vector<Timer> timers_;
};

}  // namespace

bool on_network_thread() {
  return t_on_network_thread;
}

NetworkThread& network_thread() {
  // Leaked for the same reason as the pool.
  static NetworkLoop* const loop = new NetworkLoop();
  return *loop;
}

}  // namespace kivo
