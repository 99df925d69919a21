/*
 * Matches tokens to launches by process id: put stores one per sender, and take hands it out once.
 */
#include "shell/activation_channel.h"

#include <algorithm>

#include "launcher/launch_message.h"

namespace zelvar {

void ActivationTokens::put(pid_t sender, std::string token, Clock::time_point now) {
  if (!is_valid_activation_token(token))
    return;
  std::erase_if(kept_, [&](const Kept& kept) {
    return kept.sender == sender || now - kept.received > kKeptFor;
  });
  // Expired entries are gone by now, so a live one is dropped only when 16 remain; appending at
  // the back keeps the oldest in front.
  if (kept_.size() == kMaxKept)
    kept_.pop_front();
  kept_.push_back({.sender = sender, .token = std::move(token), .received = now});
}

std::string ActivationTokens::take(pid_t sender, Clock::time_point now) {
  auto found = std::find_if(kept_.begin(), kept_.end(),
                            [sender](const Kept& kept) { return kept.sender == sender; });
  if (found == kept_.end())
    return {};
  std::string token = now - found->received > kKeptFor ? std::string() : std::move(found->token);
  // An expired token is removed too.
  kept_.erase(found);
  return token;
}

}  // namespace zelvar
