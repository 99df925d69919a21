#include "shell/activation_channel.h"

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "shell/launch_message.h"

namespace zelvar {

namespace {

constexpr std::size_t kMaxTokenLength = 4096;
// How long either side waits on the other: a stalled peer must not hold up a launch, nor the
// running instance's token channel.
constexpr timeval kPeerTimeout{.tv_sec = 2, .tv_usec = 0};

std::optional<sockaddr_un> socket_address(const std::string& path) {
  sockaddr_un address{};
  if (path.size() > kMaxSocketPathLength || path.size() >= sizeof(address.sun_path))
    return std::nullopt;
  address.sun_family = AF_UNIX;
  std::memcpy(address.sun_path, path.data(), path.size());
  return address;
}

void limit_waits(int fd) {
  (void)setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &kPeerTimeout, sizeof(kPeerTimeout));
  (void)setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &kPeerTimeout, sizeof(kPeerTimeout));
}

// Reads one token: the peer's bytes up to its end of writing, nothing when there are too many,
// the read fails or times out.
std::optional<std::string> read_token(int fd) {
  std::string bytes;
  char buffer[1024];
  for (;;) {
    ssize_t got = read(fd, buffer, sizeof(buffer));
    if (got == 0)
      return bytes;
    if (got < 0) {
      if (errno == EINTR)
        continue;
      return std::nullopt;
    }
    bytes.append(buffer, static_cast<std::size_t>(got));
    if (bytes.size() > kMaxTokenLength)
      return std::nullopt;
  }
}

}  // namespace

std::string activation_channel_path(std::string_view instance_path) {
  constexpr std::string_view suffix = ".sock";
  std::string path(instance_path);
  if (path.ends_with(suffix))
    path.resize(path.size() - suffix.size());
  return path + "_token.sock";
}

bool is_valid_activation_token(std::string_view token) {
  return !token.empty() && token.size() <= kMaxTokenLength &&
         std::all_of(token.begin(), token.end(), [](char c) { return c > ' ' && c < 0x7F; });
}

std::string launch_activation_token() {
  for (const char* name : {"XDG_ACTIVATION_TOKEN", "DESKTOP_STARTUP_ID"}) {
    const char* value = std::getenv(name);
    if (value && is_valid_activation_token(value))
      return value;
  }
  return {};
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

bool send_activation_token(const std::string& path, std::string_view token) {
  auto address = socket_address(path);
  if (!address || !is_valid_activation_token(token))
    return false;
  // Like the instance socket: a link, or a file of another user, is not ours to talk to.
  struct stat status {};
  if (lstat(path.c_str(), &status) != 0 || S_ISLNK(status.st_mode) || status.st_uid != geteuid())
    return false;
  UniqueFd fd(socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!fd)
    return false;
  limit_waits(fd.get());
  if (connect(fd.get(), reinterpret_cast<const sockaddr*>(&*address), sizeof(*address)) != 0)
    return false;
  if (!own_user_peer(fd.get()))
    return false;
  if (send(fd.get(), token.data(), token.size(), MSG_NOSIGNAL) !=
          static_cast<ssize_t>(token.size()) ||
      shutdown(fd.get(), SHUT_WR) != 0) {
    return false;
  }
  // The instance closes its end once the token is stored: from then on the launch message
  // that follows finds it.
  char byte = 0;
  ssize_t got = 0;
  do {
    got = read(fd.get(), &byte, 1);
  } while (got < 0 && errno == EINTR);
  return got == 0;
}

void ActivationTokens::put(pid_t sender, std::string token) {
  std::lock_guard lock(mutex_);
  std::erase_if(kept_, [sender](const auto& entry) { return entry.first == sender; });
  if (kept_.size() == kMaxKept)
    kept_.pop_front();
  kept_.emplace_back(sender, std::move(token));
}

std::string ActivationTokens::take(pid_t sender) {
  std::lock_guard lock(mutex_);
  auto found = std::find_if(kept_.begin(), kept_.end(),
                            [sender](const auto& entry) { return entry.first == sender; });
  if (found == kept_.end())
    return {};
  std::string token = std::move(found->second);
  kept_.erase(found);
  return token;
}

ActivationListener::ActivationListener(std::string path, UniqueFd socket) noexcept
    : path_(std::move(path)), socket_(std::move(socket)) {}

ActivationListener::~ActivationListener() {
  stop();
}

void ActivationListener::stop() {
  std::lock_guard lock(mutex_);
  if (stopped_)
    return;
  stopped_ = true;
  (void)unlink(path_.c_str());  // gone already is fine
  // Wakes run() out of accept(); it then sees `stopped_` and ends.
  (void)shutdown(socket_.get(), SHUT_RDWR);
}

void ActivationListener::run() {
  for (;;) {
    UniqueFd connection(accept4(socket_.get(), nullptr, nullptr, SOCK_CLOEXEC));
    {
      std::lock_guard lock(mutex_);
      if (stopped_)
        return;
    }
    if (!connection) {
      if (errno != EINTR && errno != ECONNABORTED)
        usleep(50'000);  // out of descriptors or memory: try again shortly instead of spinning
      continue;
    }
    auto sender = own_user_peer(connection.get());
    if (!sender)
      continue;
    limit_waits(connection.get());
    auto token = read_token(connection.get());
    if (token && is_valid_activation_token(*token))
      tokens_.put(*sender, std::move(*token));
    // Closing the connection tells the sender that its token is here.
  }
}

std::shared_ptr<ActivationListener> listen_for_activation_tokens(const std::string& path) {
  auto address = socket_address(path);
  if (!address)
    return nullptr;
  // Only this instance listens on the instance socket, so a file here is a stale one.
  (void)unlink(path.c_str());
  UniqueFd fd(socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!fd)
    return nullptr;
  if (bind(fd.get(), reinterpret_cast<const sockaddr*>(&*address), sizeof(*address)) != 0)
    return nullptr;
  if (chmod(path.c_str(), S_IRUSR | S_IWUSR) != 0 || listen(fd.get(), SOMAXCONN) != 0) {
    (void)unlink(path.c_str());
    return nullptr;
  }
  return std::make_shared<ActivationListener>(path, std::move(fd));
}

}  // namespace zelvar
