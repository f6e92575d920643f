#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <type_traits>
#include <utility>

#include <asio/any_io_executor.hpp>
#include <asio/io_context.hpp>

namespace kivo {

// The process-wide async runtime: one io_context run by a small pool of worker threads, created on
// first use and kept until the process exits. Asynchronous commands and the media proxy run on it.
asio::io_context& runtime();

inline asio::any_io_executor runtime_executor() {
  return runtime().get_executor();
}

// A move-only piece of work for the network thread.
class NetworkTask {
 public:
  NetworkTask() = default;
  template <typename F, typename = std::enable_if_t<!std::is_same_v<std::decay_t<F>, NetworkTask>>>
  NetworkTask(F&& f) : impl_(std::make_unique<Impl<std::decay_t<F>>>(std::forward<F>(f))) {}
  void operator()() { impl_->run(); }
  explicit operator bool() const { return impl_ != nullptr; }

 private:
  struct Base {
    virtual ~Base() = default;
    virtual void run() = 0;
  };
  template <typename F>
  struct Impl final : Base {
    explicit Impl(F f) : f(std::move(f)) {}
    void run() override { f(); }
    F f;
  };
  std::unique_ptr<Base> impl_;
};

// Whether the caller runs on the network thread.
bool on_network_thread();

// The runtime's network thread, on which the HTTP clients drive their transfers. It waits on the
// clients' sockets itself (one epoll set, each socket registered once and kept while its
// connection lives) and runs the work handed to it between socket events. Work that talks to a
// client step by step (a request and its body, a relayed download) runs here too, so each socket
// event is handled on the thread that received it.
class NetworkThread {
 public:
  // Told about readiness of a socket it watches; `readable`/`writable` as epoll reported them,
  // `error` for a hang-up or error condition.
  class SocketOwner {
   public:
    virtual void socket_ready(int fd, bool readable, bool writable, bool error) = 0;

   protected:
    ~SocketOwner() = default;
  };
  // Told when the deadline it set has passed.
  class TimerOwner {
   public:
    virtual void deadline_reached() = 0;

   protected:
    ~TimerOwner() = default;
  };

  // Runs `task` on the network thread after what is already queued. Any thread.
  virtual void post(NetworkTask task) = 0;
  // Runs `f` at once when called on the network thread (without wrapping it in a task), else
  // like post.
  template <typename F>
  void dispatch(F&& f) {
    if (on_network_thread()) {
      f();
    } else {
      post(NetworkTask(std::forward<F>(f)));
    }
  }

  // The rest only on the network thread.
  // Watches fd for reading and/or writing on behalf of owner (both false: keeps it registered but
  // asks for nothing).
  virtual void watch(int fd, SocketOwner& owner, bool read, bool write) = 0;
  // Stops watching fd (before it is closed).
  virtual void forget(int fd) = 0;
  // Sets or clears (nullopt) the owner's deadline.
  virtual void set_deadline(TimerOwner& owner,
                            std::optional<std::chrono::steady_clock::time_point> when) = 0;

 protected:
  ~NetworkThread() = default;
};

NetworkThread& network_thread();

}  // namespace kivo
