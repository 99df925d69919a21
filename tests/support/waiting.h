#pragma once

// Waiting on conditions in the C++ tests, never on fixed sleeps: a condition asked every 50 ms
// until it holds, or watched for a period in which it must not.

#include <chrono>
#include <thread>

namespace zelvar {

using Clock = std::chrono::steady_clock;

// How long a test waits for something that should happen.
inline constexpr std::chrono::seconds kPatience{20};
// How often a condition is asked: the step of a wait, never a wait of its own.
inline constexpr std::chrono::milliseconds kPollStep{50};

// Asks `condition` every 50 ms until it holds or the patience runs out.
template <class Condition>
bool eventually(Condition condition) {
  auto deadline = Clock::now() + kPatience;
  while (Clock::now() < deadline) {
    if (condition())
      return true;
    std::this_thread::sleep_for(kPollStep);
  }
  return condition();
}

// The check that something does not happen: watches `happened` for `period`, every 50 ms, and
// gives false the moment it holds.
template <class Condition>
bool nothing_happens_within(std::chrono::milliseconds period, Condition happened) {
  auto deadline = Clock::now() + period;
  while (Clock::now() < deadline) {
    if (happened())
      return false;
    std::this_thread::sleep_for(kPollStep);
  }
  return !happened();
}

}  // namespace zelvar
