#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <deque>
#include <string>

#include "launcher/unix_socket.h"

namespace zelvar {

// The receiving side of the activation-token channel; the sending side, and how the two meet,
// is in hand_over.h. The running instance serves the token channel beside its instance socket
// (see PeerServer), and pairs each launch message with the token its sender gave just before.

// Tokens received and not yet claimed, by sender. A token is kept a few seconds at most: the
// message of its launch follows at once, and a later launch that happens to get the same
// process id must not be given it. Holds a few at most: the oldest goes first. Used by the
// thread that serves the channels only.
class ActivationTokens {
 public:
  using Clock = std::chrono::steady_clock;
  static constexpr std::chrono::seconds kKeptFor{10};

  // Keeps `token` when it is a valid one.
  void put(pid_t sender, std::string token, Clock::time_point now = Clock::now());
  // The sender's token, removed; empty when it sent none, or sent it too long ago.
  std::string take(pid_t sender, Clock::time_point now = Clock::now());

 private:
  static constexpr std::size_t kMaxKept = 16;
  struct Kept {
    pid_t sender = 0;
    std::string token;
    Clock::time_point received;
  };
  std::deque<Kept> kept_;
};

}  // namespace zelvar
