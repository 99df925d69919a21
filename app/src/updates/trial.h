#pragma once

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>

#include "toolkit/error.h"

namespace zelvar {

// A freshly installed version is on trial until it has started properly: until then the
// previous bundle stays beside it, and a record beside the bundle says so. The installer writes
// the record; each start of the new version counts itself in it (the updater facility, right
// after the single-instance check, so a second launch that hands over does not count); an
// orderly exit takes its count back; and once the new version has reached its ready state and
// stayed up for the trial period, the record and the previous bundle go. A start that finds
// two counted starts, neither of which ended in order nor lasted, puts the previous bundle back
// and starts it; that version tells the user once.
//
// The record lives beside the bundle, not in the user's folders, because it describes that
// bundle: every user of a shared bundle sees the same one.
//
// Once the user has been told of a roll-back, the record stays as "refused": the version that
// could not start is not installed again (the update check passes over it), until another
// installation replaces the record.
struct UpdateTrial {
  enum class State { Trying, RolledBack, Refused };
  State state = State::Trying;
  // Trying: the installed version. RolledBack, Refused: the version that could not start.
  std::string version;
  // The version before the installation, which a roll-back brings back.
  std::string previous_version;
  // Trying: the file name of the previous bundle, in the bundle's folder.
  std::string previous_folder;
  // Trying: starts of the new version that have neither ended in order nor lasted.
  int unconfirmed_starts = 0;
};

// Starts of an unconfirmed version after which the next start rolls back.
inline constexpr int kFailedStartsBeforeRollBack = 2;

// The record's path: ".Zelvar.update.json" in the folder that holds the bundle.
std::filesystem::path trial_path(const std::filesystem::path& bundle);

// Reads the record; nothing when there is none. A record that is not a small regular file of
// this user or does not parse is an error: in a folder that others may write to (a shared
// applications folder), a record of someone else's must not decide what this user runs.
[[nodiscard]] toolkit::Result<std::optional<UpdateTrial>> read_trial(
    const std::filesystem::path& bundle);
// Replaces the record atomically.
[[nodiscard]] toolkit::Result<void> write_trial(const std::filesystem::path& bundle,
                                                const UpdateTrial& trial);
void remove_trial(const std::filesystem::path& bundle);

// What a start of the program does about the record.
struct TrialStart {
  enum class Action {
    None,       // no record, or one that does not concern this version (removed)
    Trying,     // this version is on trial; this start has been counted
    RollBack,   // this version failed to start twice: the previous bundle is back in place
    RolledBack  // this version came back after a failed update: tell the user (the record now
                // refuses the version that failed)
  } action = Action::None;
  UpdateTrial trial;
};

// How long a start waits for the bundle's lock. Its holder is another process of this user (an
// installation, a cleaning); past this the start goes on without its bookkeeping.
inline constexpr std::chrono::milliseconds kTrialStartLockWait{2000};

// Run at each start of the program from the bundle, with the program's own version, by the
// process that owns the instance only. Takes the bundle's lock in `lock_folder` (see
// lock_bundle), waiting kTrialStartLockWait at most; without it, nothing is done (None). For
// RollBack the bundles are already exchanged when it returns, and the caller must start the
// bundle's executable.
TrialStart begin_trial_start(const std::filesystem::path& bundle,
                             const std::filesystem::path& lock_folder, const std::string& version);

// The version on trial ran properly: the record goes, and the previous bundle with the other
// leftovers.
void confirm_trial(const std::filesystem::path& bundle, const std::filesystem::path& lock_folder,
                   const std::string& version);

// An orderly exit of the version on trial, before it was confirmed: this start does not count
// as a failed one.
void end_trial_start(const std::filesystem::path& bundle, const std::filesystem::path& lock_folder,
                     const std::string& version);

// The version that a roll-back refused, which the update check must not offer again; nothing
// when the record refuses none (or cannot be read).
std::optional<std::string> refused_version(const std::filesystem::path& bundle);

// Removes the temporary folders beside the bundle, except the previous bundle that a trial
// keeps, while holding the bundle's lock.
void clean_install_leftovers(const std::filesystem::path& bundle,
                             const std::filesystem::path& lock_folder);

}  // namespace zelvar
