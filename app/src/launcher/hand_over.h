#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zelvar {

// The launching side of the single-instance channel: a later launch hands its working
// directory, its command line and its activation token to the running instance. Only the C
// library and the standard library are used here, so that the small launcher (bin/zelvar)
// shares this code with the program without loading any toolkit.

// The folder every instance listens in first, whatever its version.
inline constexpr const char* kSharedInstanceFolder = "/tmp";

// How one hand-over attempt ended.
enum class HandOver {
  Done,        // the running instance has the message: this launch ends
  NoInstance,  // nothing listens there (no file, or a stale one): become the listener
  OtherError,  // anything else: run on without single-instance handling
};

// Hands `message` (see encode_launch_message) to the instance listening at `path`, after this
// launch's activation token, if it has one. Never talks to a symbolic link, to a file of
// another user or to a peer running as another user.
HandOver hand_over(const std::string& path, std::string_view message);

// What a launch found at the two places an instance may listen.
struct LaunchHandOver {
  HandOver at_shared = HandOver::OtherError;
  // The channel in the user's runtime folder, when that folder is private enough to hold it.
  std::optional<std::string> private_path;
  HandOver at_private = HandOver::OtherError;

  bool done() const { return at_shared == HandOver::Done || at_private == HandOver::Done; }
};

// Hands this launch (`args`, program path first, and the current working directory) to a
// running instance of `identifier`: first at the shared channel in `folder`, where instances
// of every version look, then at the private one in $XDG_RUNTIME_DIR, which an instance uses
// when the shared path is not usable by this user. Stops at the first that takes it.
LaunchHandOver hand_over_launch(const std::string& folder, std::string_view identifier,
                                const std::vector<std::string>& args);

// The activation token of a later launch travels to the running instance on a second socket
// beside the instance socket (activation_channel_path), before the launch message, so that the
// message itself keeps its format: an instance that does not listen there (an older version)
// simply never gets a token, and the launch goes on as before. The running instance pairs a
// token with the message that follows by the process id of the sender.

// The token the desktop gave this launch: XDG_ACTIVATION_TOKEN (Wayland), else
// DESKTOP_STARTUP_ID (X11); empty for none or for one that is not a valid token.
std::string launch_activation_token();

// Gives `token` to the instance listening at `path` and waits (a few seconds at most) until
// it has stored it. False when nobody of this user listens there or the hand-over failed.
bool send_activation_token(const std::string& path, std::string_view token);

// The current working directory; empty when the system cannot tell.
std::string current_directory();

}  // namespace zelvar
