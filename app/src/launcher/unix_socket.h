#pragma once

#include <sys/types.h>
#include <sys/un.h>

#include <chrono>
#include <cstddef>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "toolkit/unique_fd.h"

namespace zelvar {

// What both ends of the single-instance channel share: where its sockets are, how a peer is
// checked, and how the running instance listens and serves its peers. Only the C library and
// the standard library are used here, as everywhere in the launcher's folder.

// The longest path a Unix-domain socket address holds, without its terminating NUL.
inline constexpr std::size_t kMaxSocketPathLength = 103;

// "<folder>/<identifier with every '.' and '-' as '_'>_si.sock".
std::string channel_path(std::string_view folder, std::string_view identifier);

// The token channel beside the instance socket at `instance_path`: "..._si.sock" becomes
// "..._si_token.sock".
std::string activation_channel_path(std::string_view instance_path);

// The user's runtime folder when it is what the base-directory rules promise: an absolute path
// to a folder of this user that nobody else may enter. Anything else is not private enough to
// hold the instance socket.
std::optional<std::string> private_runtime_folder();

// The address of the Unix-domain socket at `path`; nothing when the path is too long for one.
std::optional<sockaddr_un> unix_socket_address(const std::string& path);

// The process id of the peer of a connected Unix socket, when it runs as this user.
std::optional<pid_t> own_user_peer(int fd);

// How long a launch waits on the running instance for each step (a send, a reply): an instance
// that stalls must not hold up a launch for long.
void limit_peer_waits(int fd);

// Whether the kernel lists a listening socket bound to `path` (read from /proc/net/unix). Unlike
// a connection, this is invisible to the listener: a connection to the instance is a launch.
bool socket_listens_at(const std::string& path);

// Binds a socket at `path` and listens there. The file is made private (0600) before listen:
// until then a connect is refused, so nobody can get in through a wider mode. A socket file of
// this user that nothing listens on (left by a process that ended abnormally) is replaced; one
// that something listens on is never removed. The error is an errno value (EADDRINUSE when the
// path is taken).
std::expected<toolkit::UniqueFd, int> listen_privately(const std::string& path);

// A listening socket and what one connection to it may take.
struct PeerChannel {
  toolkit::UniqueFd socket;  // may be invalid: the channel is then never served
  // From the accept to the peer's end of writing, whatever it sends meanwhile.
  std::chrono::milliseconds deadline{5000};
  std::size_t max_bytes = 0;
};

// What a peer of this user sent on one channel, up to its end of writing.
struct PeerMessage {
  std::size_t channel = 0;  // the index of the channel, in the order given to the server
  pid_t sender = 0;
  std::string bytes;
};

// Serves peers of this user on a few channels, all connections at once from one thread: a peer
// that stalls or trickles holds only its own connection, until its deadline drops it. A
// connection is closed once its message has been handed on, which tells a sender that waits for
// it that the message is there. The messages of one sender are handed on in the order of its
// connections, so a sender that writes to one channel and then to another is heard in that
// order, however the two are scheduled here.
class PeerServer {
 public:
  // Nothing when the server's wake-up descriptor cannot be made.
  static std::shared_ptr<PeerServer> create(std::vector<PeerChannel> channels);
  PeerServer(std::vector<PeerChannel> channels, toolkit::UniqueFd wake) noexcept;

  // Serves until stop(), handing each message to `on_message` on the calling thread.
  void run(const std::function<void(PeerMessage)>& on_message);
  // Ends run(); callable from any thread, more than once, before or during run().
  void stop();

 private:
  std::vector<PeerChannel> channels_;
  toolkit::UniqueFd wake_;  // an eventfd that stop() makes readable
};

}  // namespace zelvar
