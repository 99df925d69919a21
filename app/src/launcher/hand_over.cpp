#include "launcher/hand_over.h"

#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "launcher/launch_message.h"
#include "launcher/unix_socket.h"
#include "toolkit/unique_fd.h"

namespace zelvar {

namespace {

// The message goes out in pieces of at most this size.
constexpr std::size_t kWritePieceSize = 8 * 1024;

HandOver classify_failure(int error) {
  return error == ENOENT || error == ECONNREFUSED ? HandOver::NoInstance : HandOver::OtherError;
}

// Sends everything, piece by piece; false with errno set when the peer went away.
bool send_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    std::size_t piece = std::min(bytes.size(), kWritePieceSize);
    // MSG_NOSIGNAL: a peer that closed early gives EPIPE here instead of killing the process.
    ssize_t sent = send(fd, bytes.data(), piece, MSG_NOSIGNAL);
    if (sent < 0) {
      if (errno == EINTR)
        continue;
      return false;
    }
    bytes.remove_prefix(static_cast<std::size_t>(sent));
  }
  return true;
}

}  // namespace

std::string current_directory() {
  std::string buffer(4096, '\0');
  while (getcwd(buffer.data(), buffer.size()) == nullptr) {
    if (errno != ERANGE)
      return {};
    buffer.resize(buffer.size() * 2);
  }
  buffer.resize(std::strlen(buffer.c_str()));
  return buffer;
}

std::string launch_activation_token() {
  for (const char* name : {"XDG_ACTIVATION_TOKEN", "DESKTOP_STARTUP_ID"}) {
    const char* value = std::getenv(name);
    if (value && is_valid_activation_token(value))
      return value;
  }
  return {};
}

bool send_activation_token(const std::string& path, std::string_view token) {
  auto address = unix_socket_address(path);
  if (!address || !is_valid_activation_token(token))
    return false;
  // Like the instance socket: a link, or a file of another user, is not ours to talk to.
  struct stat status {};
  if (lstat(path.c_str(), &status) != 0 || S_ISLNK(status.st_mode) || status.st_uid != geteuid())
    return false;
  toolkit::UniqueFd fd(socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!fd)
    return false;
  limit_peer_waits(fd.get());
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

HandOver hand_over(const std::string& path, std::string_view message) {
  auto address = unix_socket_address(path);
  if (!address)
    return HandOver::OtherError;

  // Something at the path that is a symbolic link or belongs to another user is not ours to
  // talk to or to remove.
  struct stat status {};
  if (lstat(path.c_str(), &status) == 0) {
    if (S_ISLNK(status.st_mode) || status.st_uid != geteuid())
      return HandOver::OtherError;
  } else if (errno != ENOENT) {
    return HandOver::OtherError;
  }

  // This launch's activation token goes first, apart from the message.
  if (auto token = launch_activation_token(); !token.empty())
    (void)send_activation_token(activation_channel_path(path), token);

  toolkit::UniqueFd fd(socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!fd)
    return HandOver::OtherError;
  if (connect(fd.get(), reinterpret_cast<const sockaddr*>(&*address), sizeof(*address)) != 0)
    return classify_failure(errno);
  if (!own_user_peer(fd.get()))
    return HandOver::OtherError;
  if (!send_all(fd.get(), message))
    return classify_failure(errno);
  return HandOver::Done;
}

LaunchHandOver hand_over_launch(const std::string& folder, std::string_view identifier,
                                const std::vector<std::string>& args) {
  auto message = encode_launch_message(current_directory(), args);
  LaunchHandOver result;
  result.at_shared = hand_over(channel_path(folder, identifier), message);
  if (result.at_shared == HandOver::Done)
    return result;
  if (auto runtime = private_runtime_folder()) {
    result.private_path = channel_path(*runtime, identifier);
    result.at_private = hand_over(*result.private_path, message);
  }
  return result;
}

}  // namespace zelvar
