#include "shell/single_instance.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <memory>
#include <mutex>
#include <optional>

#include "shell/activation_channel.h"
#include "shell/private_lock.h"
#include "toolkit/app.h"

namespace zelvar {

namespace {

// A launch waits this long at most for the launch before it to finish its check and bind; past
// that it goes on alone, as without the lock.
constexpr std::chrono::milliseconds kInstanceLockWait{5000};

// A token connection carries a few bytes at once; this is ample on a busy machine.
constexpr std::chrono::milliseconds kTokenDeadline{5000};

// The channels of the instance, in the order the server takes connections: a launch gives its
// token before it sends its message.
enum Channel : std::size_t { kTokenChannel = 0, kInstanceChannel = 1 };

// Shared by the facility and its listener thread. Once `stopped` is set (the shell is going
// away) the thread no longer touches the application.
struct Listener {
  std::mutex mutex;  // guards `stopped` and each delivery to the application
  bool stopped = false;
  std::shared_ptr<PeerServer> server;
  std::string token_path;  // empty when the token channel is not open
  toolkit::App* app = nullptr;
  SecondLaunchHandler handler;
  ActivationTokens tokens;  // used by the server's thread only

  void stop() {
    std::lock_guard lock(mutex);
    if (stopped)
      return;
    stopped = true;
    if (!token_path.empty())
      (void)unlink(token_path.c_str());  // gone already is fine
    server->stop();
  }

  void deliver(LaunchMessage message) {
    std::lock_guard lock(mutex);
    if (stopped)
      return;
    app->run_on_main(
        [app = app, handler = handler, message = std::move(message)] { handler(*app, message); });
  }

  // On the server's thread.
  void on_message(PeerMessage received) {
    if (received.channel == kTokenChannel) {
      tokens.put(received.sender, std::move(received.bytes));
      return;
    }
    if (auto message = decode_launch_message(received.bytes)) {
      message->activation_token = tokens.take(received.sender);
      deliver(std::move(*message));
    }
  }
};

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
    auto role = std::make_shared<InstanceRole>();
    app.states().add(role);
    const auto& identifier = app.context().identifier;
    // Launches of this user take turns from the check to the bind. Without the lock (no private
    // folder, or a launch that holds it too long) this one goes on alone, as it always could.
    std::optional<FileLock> turn;
    if (auto folder = private_lock_folder(identifier)) {
      if (auto lock = lock_file(*folder / "instance.lock", kInstanceLockWait))
        turn = std::move(*lock);
    }
    auto shared_path = channel_path(settings.folder, identifier);
    // 1. The shared path first: a running instance of any version listens there. 2. The private
    // path: an instance of this user that found the shared path taken.
    auto found = hand_over_launch(settings.folder, identifier, app.args());
    if (found.done())
      std::exit(0);
    if (settings.before_listening)
      settings.before_listening();
    // 3. Nobody answered: listen at the shared path when it is ours to take, otherwise at the
    // private one. Where neither works, run on without single-instance handling.
    bool listening = (found.at_shared == HandOver::NoInstance && listen_at(shared_path)) ||
                     (found.private_path && found.at_private == HandOver::NoInstance &&
                      listen_at(*found.private_path));
    if (!listening)
      return {};
    role->listening = true;
    return start_listening(app);
  }

  // Listens at `candidate`, replacing a file left there by an instance that ended abnormally.
  bool listen_at(const std::string& candidate) {
    auto socket = listen_privately(candidate);
    if (!socket)
      return false;  // an instance of an older version took the path meanwhile, or no access
    path = candidate;
    std::vector<PeerChannel> channels;
    // Without its token channel the instance still takes launches, only without their tokens.
    auto token_path = activation_channel_path(path);
    auto tokens = listen_privately(token_path);
    channels.push_back({.socket = tokens ? std::move(*tokens) : toolkit::UniqueFd(),
                        .deadline = kTokenDeadline,
                        .max_bytes = kMaxActivationTokenLength});
    channels.push_back({.socket = std::move(*socket),
                        .deadline = settings.read_timeout,
                        .max_bytes = settings.max_message_bytes});
    auto server = PeerServer::create(std::move(channels));
    if (!server) {
      (void)unlink(path.c_str());
      if (tokens)
        (void)unlink(token_path.c_str());
      return false;
    }
    listener = std::make_shared<Listener>();
    listener->server = std::move(server);
    if (tokens)
      listener->token_path = token_path;
    return true;
  }

  toolkit::Result<void> start_listening(toolkit::App& app) {
    listener->app = &app;
    listener->handler = on_second_launch;
    app.spawn([listener = listener] {
      listener->server->run([&](PeerMessage message) { listener->on_message(std::move(message)); });
    });
    return {};
  }

  void on_run_event(const toolkit::RunEvent& event) {
    if (event.kind != toolkit::RunEventKind::Exit || !listener || file_removed)
      return;
    // Only the listening instance owns the file; a failed removal leaves a stale file, which
    // the next start clears.
    (void)unlink(path.c_str());
    file_removed = true;
    listener->stop();
  }
};

// An instance of this user listens at `path`: the kernel lists a listening socket there, and the
// file is a socket of this user (not another user's, nor one seen through another /tmp).
bool instance_listens_at(const std::string& path) {
  struct stat status {};
  return lstat(path.c_str(), &status) == 0 && S_ISSOCK(status.st_mode) &&
         status.st_uid == geteuid() && socket_listens_at(path);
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
