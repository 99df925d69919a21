#include "shell/activation_channel.h"

#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace zelvar {

namespace {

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
    if (bytes.size() > kMaxActivationTokenLength)
      return std::nullopt;
  }
}

}  // namespace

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

ActivationListener::ActivationListener(std::string path, toolkit::UniqueFd socket) noexcept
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
    toolkit::UniqueFd connection(accept4(socket_.get(), nullptr, nullptr, SOCK_CLOEXEC));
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
    limit_peer_waits(connection.get());
    auto token = read_token(connection.get());
    if (token && is_valid_activation_token(*token))
      tokens_.put(*sender, std::move(*token));
    // Closing the connection tells the sender that its token is here.
  }
}

std::shared_ptr<ActivationListener> listen_for_activation_tokens(const std::string& path) {
  auto address = unix_socket_address(path);
  if (!address)
    return nullptr;
  // Only this instance listens on the instance socket, so a file here is a stale one.
  (void)unlink(path.c_str());
  toolkit::UniqueFd fd(socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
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
