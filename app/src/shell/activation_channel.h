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

#include "shell/unique_fd.h"

namespace zelvar {

// The activation token of a later launch travels to the running instance on a second socket
// beside the instance socket, before the launch message, so that the message itself keeps its
// format: an instance that does not listen there (an older version) simply never gets a
// token, and the launch goes on as before. The running instance pairs a token with the
// message that follows by the process id of the sender.

// The token channel beside the instance socket at `instance_path`: "..._si.sock" becomes
// "..._si_token.sock".
std::string activation_channel_path(std::string_view instance_path);

// The token the desktop gave this launch: XDG_ACTIVATION_TOKEN (Wayland), else
// DESKTOP_STARTUP_ID (X11); empty for none or for one that is not a valid token.
std::string launch_activation_token();

// A token is 1 to 4096 printable ASCII characters without spaces.
bool is_valid_activation_token(std::string_view token);

// Gives `token` to the instance listening at `path` and waits (a few seconds at most) until
// it has stored it. False when nobody of this user listens there or the hand-over failed.
bool send_activation_token(const std::string& path, std::string_view token);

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
  ActivationListener(std::string path, UniqueFd socket) noexcept;
  ~ActivationListener();  // stops
  ActivationListener(const ActivationListener&) = delete;
  ActivationListener& operator=(const ActivationListener&) = delete;

  void run();
  // Ends run() and removes the socket file; callable from any thread, more than once.
  void stop();
  ActivationTokens& tokens() { return tokens_; }

 private:
  std::string path_;
  UniqueFd socket_;
  std::mutex mutex_;  // guards stopped_
  bool stopped_ = false;
  ActivationTokens tokens_;
};

// Binds the token channel at `path` (a stale file there is replaced); nothing when that fails.
std::shared_ptr<ActivationListener> listen_for_activation_tokens(const std::string& path);

// The process id of the peer of a connected Unix socket, when it runs as this user.
std::optional<pid_t> own_user_peer(int fd);

}  // namespace zelvar
