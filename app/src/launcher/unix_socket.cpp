#include "launcher/unix_socket.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace zelvar {

namespace {

constexpr timeval kPeerWaitLimit{.tv_sec = 5, .tv_usec = 0};

// The kernel's flag for a socket that listens (__SO_ACCEPTCON in /proc/net/unix).
constexpr unsigned long kListeningFlag = 0x10000;

// More connections than this at once are not launches: the oldest unfinished one makes room.
constexpr std::size_t kMaxConnectionsInFlight = 64;

constexpr std::size_t kReadPieceSize = 8 * 1024;

using Clock = std::chrono::steady_clock;

struct Connection {
  toolkit::UniqueFd fd;
  std::size_t channel = 0;
  pid_t sender = 0;
  Clock::time_point deadline;
  std::string bytes;
  bool complete = false;  // the peer has ended its writing
  bool failed = false;    // to be dropped: a read failed, or too many bytes
};

// Reads what is there without waiting; marks the connection complete at the peer's end of
// writing, failed when reading fails or the peer sends more than `max_bytes`.
void read_available(Connection& connection, std::size_t max_bytes) {
  char buffer[kReadPieceSize];
  for (;;) {
    ssize_t got = read(connection.fd.get(), buffer, sizeof(buffer));
    if (got == 0) {
      connection.complete = true;
      return;
    }
    if (got < 0) {
      if (errno == EINTR)
        continue;
      connection.failed = errno != EAGAIN;
      return;
    }
    if (static_cast<std::size_t>(got) > max_bytes - connection.bytes.size()) {
      connection.failed = true;
      return;
    }
    connection.bytes.append(buffer, static_cast<std::size_t>(got));
  }
}

// Accepts every connection waiting on `channel`, keeping those of this user.
void accept_waiting(const PeerChannel& channel, std::size_t index,
                    std::vector<Connection>& connections) {
  for (;;) {
    toolkit::UniqueFd fd(
        accept4(channel.socket.get(), nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK));
    if (!fd) {
      if (errno == EINTR || errno == ECONNABORTED)
        continue;
      return;  // none left (EAGAIN), or out of descriptors: the next round tries again
    }
    auto sender = own_user_peer(fd.get());
    if (!sender)
      continue;
    if (connections.size() >= kMaxConnectionsInFlight) {
      auto oldest = std::find_if(connections.begin(), connections.end(),
                                 [](const Connection& c) { return !c.complete; });
      if (oldest != connections.end())
        connections.erase(oldest);
    }
    connections.push_back({.fd = std::move(fd),
                           .channel = index,
                           .sender = *sender,
                           .deadline = Clock::now() + channel.deadline});
  }
}

// Hands on, in order, each complete message that no earlier unfinished connection of the same
// sender precedes, and closes its connection.
void hand_on_complete(std::vector<Connection>& connections,
                      const std::function<void(PeerMessage)>& on_message) {
  for (std::size_t i = 0; i < connections.size();) {
    auto& connection = connections[i];
    bool waits_for_earlier =
        std::any_of(connections.begin(), connections.begin() + static_cast<std::ptrdiff_t>(i),
                    [&](const Connection& earlier) { return earlier.sender == connection.sender; });
    if (!connection.complete || waits_for_earlier) {
      ++i;
      continue;
    }
    on_message({.channel = connection.channel,
                .sender = connection.sender,
                .bytes = std::move(connection.bytes)});
    connections.erase(connections.begin() + static_cast<std::ptrdiff_t>(i));
  }
}

}  // namespace

std::string channel_path(std::string_view folder, std::string_view identifier) {
  std::string name(identifier);
  for (char& c : name) {
    if (c == '.' || c == '-')
      c = '_';
  }
  return std::string(folder) + "/" + name + "_si.sock";
}

std::string activation_channel_path(std::string_view instance_path) {
  constexpr std::string_view suffix = ".sock";
  std::string path(instance_path);
  if (path.ends_with(suffix))
    path.resize(path.size() - suffix.size());
  return path + "_token.sock";
}

std::optional<std::string> private_runtime_folder() {
  const char* folder = std::getenv("XDG_RUNTIME_DIR");
  if (folder == nullptr || folder[0] != '/')
    return std::nullopt;
  struct stat status {};
  if (stat(folder, &status) != 0 || !S_ISDIR(status.st_mode) || status.st_uid != geteuid() ||
      (status.st_mode & (S_IRWXG | S_IRWXO)) != 0) {
    return std::nullopt;
  }
  return std::string(folder);
}

std::optional<sockaddr_un> unix_socket_address(const std::string& path) {
  sockaddr_un address{};
  if (path.size() > kMaxSocketPathLength || path.size() >= sizeof(address.sun_path))
    return std::nullopt;
  address.sun_family = AF_UNIX;
  std::memcpy(address.sun_path, path.data(), path.size());
  return address;
}

std::optional<pid_t> own_user_peer(int fd) {
  ucred credentials{};
  socklen_t length = sizeof(credentials);
  if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &credentials, &length) != 0 ||
      credentials.uid != geteuid()) {
    return std::nullopt;
  }
  return credentials.pid;
}

void limit_peer_waits(int fd) {
  (void)setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &kPeerWaitLimit, sizeof(kPeerWaitLimit));
  (void)setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &kPeerWaitLimit, sizeof(kPeerWaitLimit));
}

bool socket_listens_at(const std::string& path) {
  std::FILE* table = std::fopen("/proc/net/unix", "re");
  if (table == nullptr)
    return false;
  char* line = nullptr;
  std::size_t capacity = 0;
  bool found = false;
  // "Num RefCount Protocol Flags Type St Inode Path": the path is the rest of the line.
  while (!found && getline(&line, &capacity, table) > 0) {
    unsigned long flags = 0;
    int path_start = 0;
    if (std::sscanf(line, "%*s %*x %*x %lx %*x %*x %*u %n", &flags, &path_start) < 1 ||
        path_start == 0) {
      continue;
    }
    std::string_view bound(line + path_start);
    while (!bound.empty() && (bound.back() == '\n' || bound.back() == ' '))
      bound.remove_suffix(1);
    found = (flags & kListeningFlag) != 0 && bound == path;
  }
  std::free(line);
  (void)std::fclose(table);  // only read from
  return found;
}

std::expected<toolkit::UniqueFd, int> listen_privately(const std::string& path) {
  auto address = unix_socket_address(path);
  if (!address)
    return std::unexpected(ENAMETOOLONG);
  toolkit::UniqueFd fd(socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!fd)
    return std::unexpected(errno);
  auto bind_here = [&] {
    return bind(fd.get(), reinterpret_cast<const sockaddr*>(&*address), sizeof(*address)) == 0;
  };
  if (!bind_here()) {
    if (errno != EADDRINUSE)
      return std::unexpected(errno);
    // Only a socket file of this user that nothing listens on is a leftover to replace.
    struct stat status {};
    if (socket_listens_at(path) || lstat(path.c_str(), &status) != 0 || !S_ISSOCK(status.st_mode) ||
        status.st_uid != geteuid()) {
      return std::unexpected(EADDRINUSE);
    }
    (void)unlink(path.c_str());  // gone meanwhile is fine: the bind below decides
    if (!bind_here())
      return std::unexpected(errno);
  }
  if (chmod(path.c_str(), S_IRUSR | S_IWUSR) != 0 || listen(fd.get(), SOMAXCONN) != 0) {
    int error = errno;
    // The file is ours (just bound); without a private mode it must not stay.
    (void)unlink(path.c_str());
    return std::unexpected(error);
  }
  return fd;
}

std::shared_ptr<PeerServer> PeerServer::create(std::vector<PeerChannel> channels) {
  toolkit::UniqueFd wake(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
  if (!wake)
    return nullptr;
  for (auto& channel : channels) {
    if (!channel.socket)
      continue;  // a channel that could not be opened: poll and accept pass over it
    int flags = fcntl(channel.socket.get(), F_GETFL);
    if (flags < 0 || fcntl(channel.socket.get(), F_SETFL, flags | O_NONBLOCK) != 0)
      return nullptr;
  }
  return std::make_shared<PeerServer>(std::move(channels), std::move(wake));
}

PeerServer::PeerServer(std::vector<PeerChannel> channels, toolkit::UniqueFd wake) noexcept
    : channels_(std::move(channels)), wake_(std::move(wake)) {}

void PeerServer::stop() {
  std::uint64_t one = 1;
  // Fails only when the counter is full, which leaves it readable all the same.
  (void)write(wake_.get(), &one, sizeof(one));
}

void PeerServer::run(const std::function<void(PeerMessage)>& on_message) {
  std::vector<Connection> connections;
  std::vector<pollfd> polled;
  for (;;) {
    // Wake-up first, then the channels, then every unfinished connection.
    polled.assign(1, {.fd = wake_.get(), .events = POLLIN, .revents = 0});
    for (const auto& channel : channels_)
      polled.push_back({.fd = channel.socket.get(), .events = POLLIN, .revents = 0});
    auto now = Clock::now();
    std::optional<Clock::time_point> next_deadline;
    for (const auto& connection : connections) {
      polled.push_back({.fd = connection.fd.get(), .events = POLLIN, .revents = 0});
      if (!next_deadline || connection.deadline < *next_deadline)
        next_deadline = connection.deadline;
    }
    int timeout = -1;
    if (next_deadline) {
      auto left = std::chrono::ceil<std::chrono::milliseconds>(*next_deadline - now);
      timeout = static_cast<int>(std::max<std::chrono::milliseconds::rep>(left.count(), 0));
    }
    if (poll(polled.data(), polled.size(), timeout) < 0 && errno != EINTR) {
      // Out of memory for the poll set: drop the connections rather than spin on them.
      connections.clear();
      continue;
    }
    if (polled[0].revents != 0)
      return;

    // Connections are read first, then new ones accepted channel by channel in order: a sender
    // that finished on one channel before connecting to the next is accepted in that order.
    for (std::size_t i = 0; i < connections.size(); ++i) {
      if (polled[1 + channels_.size() + i].revents != 0)
        read_available(connections[i], channels_[connections[i].channel].max_bytes);
    }
    for (std::size_t index = 0; index < channels_.size(); ++index)
      accept_waiting(channels_[index], index, connections);
    // A connection accepted just now may already hold its whole message.
    for (auto& connection : connections) {
      if (!connection.complete && !connection.failed && connection.bytes.empty())
        read_available(connection, channels_[connection.channel].max_bytes);
    }

    now = Clock::now();
    std::erase_if(connections, [now](const Connection& connection) {
      return connection.failed || (!connection.complete && connection.deadline <= now);
    });
    hand_on_complete(connections, on_message);
  }
}

}  // namespace zelvar
