#include "shell/single_instance.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "launcher/hand_over.h"
#include "shell/activation_channel.h"
#include "toolkit/app.h"
#include "toolkit/unique_fd.h"

namespace zelvar {

namespace {

// Connections are read in pieces of at most this size.
constexpr std::size_t kReadBufferSize = 8 * 1024;

// Binds and listens at `path`. The file is made private (0600) before listen: until then a
// connect is refused, so nobody can get in through a wider mode.
std::optional<toolkit::UniqueFd> listen_at(const std::string& path) {
  auto address = unix_socket_address(path);
  if (!address)
    return std::nullopt;
  toolkit::UniqueFd fd(socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!fd)
    return std::nullopt;
  if (bind(fd.get(), reinterpret_cast<const sockaddr*>(&*address), sizeof(*address)) != 0)
    return std::nullopt;
  if (chmod(path.c_str(), S_IRUSR | S_IWUSR) != 0 || listen(fd.get(), SOMAXCONN) != 0) {
    // The file is ours (we just bound it); without a private mode it must not stay.
    (void)unlink(path.c_str());
    return std::nullopt;
  }
  return fd;
}

// Reads until the peer closes the connection. Nothing when reading fails, when the peer sends
// more than `max_bytes`, or when it has not closed within `timeout`: connections are read one
// after the other, so a peer that holds its connection open must not hold up later launches.
std::optional<std::string> read_to_end(int fd, std::chrono::milliseconds timeout,
                                       std::size_t max_bytes) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  std::string bytes;
  char buffer[kReadBufferSize];
  for (;;) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0)
      return std::nullopt;
    pollfd ready{.fd = fd, .events = POLLIN, .revents = 0};
    int polled = poll(&ready, 1, static_cast<int>(left.count()));
    if (polled < 0 && errno != EINTR)
      return std::nullopt;
    if (polled <= 0)
      continue;  // interrupted or timed out: the deadline above decides
    ssize_t got = read(fd, buffer, sizeof(buffer));
    if (got == 0)
      return bytes;
    if (got < 0) {
      if (errno == EINTR || errno == EAGAIN)
        continue;
      return std::nullopt;
    }
    if (static_cast<std::size_t>(got) > max_bytes - bytes.size())
      return std::nullopt;
    bytes.append(buffer, static_cast<std::size_t>(got));
  }
}

// Shared by the facility and its listener thread. Once `stopped` is set (the shell is going
// away) the thread no longer touches the application.
struct Listener {
  std::mutex mutex;  // guards `stopped` and each delivery to the application
  bool stopped = false;
  toolkit::UniqueFd socket;
  std::chrono::milliseconds read_timeout{};
  std::size_t max_message_bytes = 0;
  toolkit::App* app = nullptr;
  SecondLaunchHandler handler;
  std::shared_ptr<ActivationListener> tokens;  // null when the token channel is not open

  void stop() {
    std::lock_guard lock(mutex);
    stopped = true;
    if (tokens)
      tokens->stop();
    // Wakes the thread out of accept(); it then sees `stopped` and ends.
    (void)shutdown(socket.get(), SHUT_RDWR);  // a socket that is already shut down is fine
  }

  bool is_stopped() {
    std::lock_guard lock(mutex);
    return stopped;
  }

  void deliver(LaunchMessage message) {
    std::lock_guard lock(mutex);
    if (stopped)
      return;
    app->run_on_main(
        [app = app, handler = handler, message = std::move(message)] { handler(*app, message); });
  }
};

void accept_launches(const std::shared_ptr<Listener>& listener) {
  for (;;) {
    toolkit::UniqueFd connection(accept4(listener->socket.get(), nullptr, nullptr, SOCK_CLOEXEC));
    if (!connection) {
      int error = errno;
      if (listener->is_stopped())
        return;
      if (error != EINTR && error != ECONNABORTED) {
        // Out of descriptors or memory: try again shortly instead of spinning.
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
      }
      continue;
    }
    auto sender = own_user_peer(connection.get());
    if (!sender)
      continue;
    auto bytes = read_to_end(connection.get(), listener->read_timeout, listener->max_message_bytes);
    if (!bytes)
      continue;
    if (auto message = decode_launch_message(*bytes)) {
      if (listener->tokens)
        message->activation_token = listener->tokens->tokens().take(*sender);
      listener->deliver(std::move(*message));
    }
  }
}

// The facility's own state, shared by its hooks.
struct SingleInstance {
  SecondLaunchHandler on_second_launch;
  SingleInstanceSettings settings;
  std::string path;                    // where this process listens
  std::shared_ptr<Listener> listener;  // set while this process listens
  bool file_removed = false;

  ~SingleInstance() {
    if (!listener)
      return;
    listener->stop();
    // A shell taken down without its exit sequence (only tests do that) stops listening too,
    // so its socket file must not stay behind for the next one.
    if (!file_removed)
      (void)unlink(path.c_str());  // gone already is fine
  }

  toolkit::Result<void> init(toolkit::App& app) {
    const auto& identifier = app.context().identifier;
    auto shared_path = channel_path(settings.folder, identifier);
    // 1. The shared path first: a running instance of any version listens there. 2. The private
    // path: an instance of this user that found the shared path taken.
    auto found = hand_over_launch(settings.folder, identifier, app.args());
    if (found.done())
      std::exit(0);
    // 3. Nobody answered: listen at the shared path when it is ours to take, otherwise at the
    // private one. Where neither works, run on without single-instance handling.
    if (found.at_shared == HandOver::NoInstance && listen_fresh(shared_path))
      return start_listening(app);
    if (found.private_path && found.at_private == HandOver::NoInstance &&
        listen_fresh(*found.private_path)) {
      return start_listening(app);
    }
    return {};
  }

  // Clears a file left at `candidate` by an instance that ended abnormally (it refuses
  // connections) and listens there.
  bool listen_fresh(const std::string& candidate) {
    (void)unlink(candidate.c_str());  // no file there is the usual case
    auto socket = listen_at(candidate);
    if (!socket)
      return false;  // someone else took the path meanwhile, or the folder refuses us
    path = candidate;
    listener = std::make_shared<Listener>();
    listener->socket = std::move(*socket);
    return true;
  }

  toolkit::Result<void> start_listening(toolkit::App& app) {
    listener->app = &app;
    listener->handler = on_second_launch;
    listener->read_timeout = settings.read_timeout;
    listener->max_message_bytes = settings.max_message_bytes;
    listener->tokens = listen_for_activation_tokens(activation_channel_path(path));
    if (auto tokens = listener->tokens)
      app.spawn([tokens] { tokens->run(); });
    app.spawn([listener = listener] { accept_launches(listener); });
    return {};
  }

  void on_run_event(const toolkit::RunEvent& event) {
    if (event.kind != toolkit::RunEventKind::Exit || !listener || file_removed)
      return;
    // Only the listening instance owns the file; a failed removal leaves a stale file, which
    // the next start clears.
    (void)unlink(path.c_str());
    file_removed = true;
    if (listener->tokens)
      listener->tokens->stop();
  }
};

}  // namespace

namespace {

bool instance_listens_at(const std::string& path) {
  auto address = unix_socket_address(path);
  if (!address)
    return false;
  toolkit::UniqueFd fd(socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  return fd &&
         connect(fd.get(), reinterpret_cast<const sockaddr*>(&*address), sizeof(*address)) == 0 &&
         own_user_peer(fd.get());
}

}  // namespace

bool another_instance_runs(const std::string& folder, std::string_view identifier) {
  if (instance_listens_at(channel_path(folder, identifier)))
    return true;
  // The places a launch looks at, in the same order (see hand_over_launch).
  auto runtime = private_runtime_folder();
  return runtime && instance_listens_at(channel_path(*runtime, identifier));
}

toolkit::Facility single_instance_facility(SecondLaunchHandler on_second_launch,
                                           SingleInstanceSettings settings) {
  auto state = std::make_shared<SingleInstance>();
  state->on_second_launch = std::move(on_second_launch);
  state->settings = std::move(settings);
  return toolkit::Facility{
      .name = "single-instance",
      .init = [state](toolkit::App& app) { return state->init(app); },
      .on_run_event = [state](toolkit::App&,
                              const toolkit::RunEvent& event) { state->on_run_event(event); },
  };
}

}  // namespace zelvar
