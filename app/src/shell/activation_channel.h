#pragma once

#include <sys/types.h>

#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "launcher/hand_over.h"
#include "toolkit/unique_fd.h"

namespace zelvar {

// The receiving side of the activation-token channel; the sending side, and how the two meet,
// is in hand_over.h.

// Tokens received and not yet claimed, by sender. Holds a few at most: the oldest goes first.
class ActivationTokens {
 public:
  void put(pid_t sender, std::string token);
  // The sender's token, removed; empty when it sent none.
  std::string take(pid_t sender);

 private:
  static constexpr std::size_t kMaxKept = 16;
  std::mutex mutex_;
  std::deque<std::pair<pid_t, std::string>> kept_;
};

// Listens for tokens at `path` until stopped. Made by listen_for_activation_tokens; `run`
// serves connections on the calling thread until `stop`.
class ActivationListener {
 public:
  ActivationListener(std::string path, toolkit::UniqueFd socket) noexcept;
  ~ActivationListener();  // stops
  ActivationListener(const ActivationListener&) = delete;
  ActivationListener& operator=(const ActivationListener&) = delete;

  void run();
  // Ends run() and removes the socket file; callable from any thread, more than once.
  void stop();
  ActivationTokens& tokens() { return tokens_; }

 private:
  std::string path_;
  toolkit::UniqueFd socket_;
  std::mutex mutex_;  // guards stopped_
  bool stopped_ = false;
  ActivationTokens tokens_;
};

// Binds the token channel at `path` (a stale file there is replaced); nothing when that fails.
std::shared_ptr<ActivationListener> listen_for_activation_tokens(const std::string& path);

}  // namespace zelvar
