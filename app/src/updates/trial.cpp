#include "updates/trial.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include <nlohmann/json.hpp>

#include "program/atomic_file.h"
#include "toolkit/unique_fd.h"
#include "updates/install.h"

namespace zelvar {

namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// The record is a few hundred bytes; anything larger is not ours.
constexpr off_t kLargestRecord = 64 * 1024;

const char* state_name(UpdateTrial::State state) {
  switch (state) {
    case UpdateTrial::State::Trying:
      return "trying";
    case UpdateTrial::State::RolledBack:
      return "rolled-back";
    case UpdateTrial::State::Refused:
      return "refused";
  }
  return "";
}

toolkit::Result<UpdateTrial> parse_trial(const std::string& text) {
  json object = json::parse(text, nullptr, false);
  if (!object.is_object())
    return toolkit::fail("the update record is not a JSON object");
  UpdateTrial trial;
  auto state = object.value("state", "");
  if (state == "trying") {
    trial.state = UpdateTrial::State::Trying;
  } else if (state == "rolled-back") {
    trial.state = UpdateTrial::State::RolledBack;
  } else if (state == "refused") {
    trial.state = UpdateTrial::State::Refused;
  } else {
    return toolkit::fail("the update record has no known state");
  }
  auto text_field = [&object](const char* name) -> std::optional<std::string> {
    auto it = object.find(name);
    if (it == object.end() || !it->is_string())
      return std::nullopt;
    return it->get<std::string>();
  };
  auto version = text_field("version");
  auto previous_version = text_field("previous_version");
  if (!version || !previous_version)
    return toolkit::fail("the update record names no versions");
  trial.version = *version;
  trial.previous_version = *previous_version;
  if (trial.state == UpdateTrial::State::Trying) {
    auto previous = text_field("previous");
    auto starts = object.find("unconfirmed_starts");
    // The previous bundle must be one of the installation's own folders beside the bundle.
    if (!previous || !previous->starts_with(install_leftover_prefix()) ||
        previous->find('/') != std::string::npos || starts == object.end() ||
        !starts->is_number_integer() || starts->get<int>() < 0) {
      return toolkit::fail("the update record names no previous bundle");
    }
    trial.previous_folder = *previous;
    trial.unconfirmed_starts = starts->get<int>();
  }
  return trial;
}

std::string system_error_text() {
  return std::strerror(errno);
}

// Puts the previous bundle back in the bundle's place; the version that failed takes the
// previous bundle's temporary name, a leftover for the next start to remove.
toolkit::Result<void> roll_back(const fs::path& bundle, const UpdateTrial& trial) {
  auto previous = bundle.parent_path() / trial.previous_folder;
  if (renameat2(AT_FDCWD, previous.c_str(), AT_FDCWD, bundle.c_str(), RENAME_EXCHANGE) != 0)
    return toolkit::fail("cannot put back " + previous.string() + ": " + system_error_text());
  auto recorded = write_trial(bundle, {.state = UpdateTrial::State::RolledBack,
                                       .version = trial.version,
                                       .previous_version = trial.previous_version});
  toolkit::UniqueFd folder(open(bundle.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  // Not on disk yet only means that a crash of the whole system now could undo the roll-back.
  if (folder)
    (void)fsync(folder.get());
  return recorded;
}

}  // namespace

fs::path trial_path(const fs::path& bundle) {
  return bundle.parent_path() / ("." + bundle.filename().string() + ".update.json");
}

toolkit::Result<std::optional<UpdateTrial>> read_trial(const fs::path& bundle) {
  auto path = trial_path(bundle);
  toolkit::UniqueFd fd(open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK));
  if (!fd) {
    if (errno == ENOENT)
      return std::nullopt;
    return toolkit::fail("cannot open " + path.string() + ": " + system_error_text());
  }
  struct stat status {};
  if (fstat(fd.get(), &status) != 0 || !S_ISREG(status.st_mode) || status.st_size > kLargestRecord)
    return toolkit::fail(path.string() + " is not a small regular file");
  if (status.st_uid != geteuid())
    return toolkit::fail(path.string() + " belongs to another user");
  std::string text(static_cast<size_t>(status.st_size), '\0');
  size_t done = 0;
  while (done < text.size()) {
    ssize_t read = ::read(fd.get(), text.data() + done, text.size() - done);
    if (read < 0 && errno == EINTR)
      continue;
    if (read <= 0)
      break;
    done += static_cast<size_t>(read);
  }
  text.resize(done);
  auto trial = parse_trial(text);
  TOOLKIT_TRY(trial);
  return *trial;
}

toolkit::Result<void> write_trial(const fs::path& bundle, const UpdateTrial& trial) {
  json object = {{"state", state_name(trial.state)},
                 {"version", trial.version},
                 {"previous_version", trial.previous_version}};
  if (trial.state == UpdateTrial::State::Trying) {
    object["previous"] = trial.previous_folder;
    object["unconfirmed_starts"] = trial.unconfirmed_starts;
  }
  return replace_file_atomically(trial_path(bundle), object.dump(2) + "\n");
}

void remove_trial(const fs::path& bundle) {
  // Gone already is fine; one that cannot be removed is read again, and judged, at each start.
  (void)unlink(trial_path(bundle).c_str());
}

TrialStart begin_trial_start(const fs::path& bundle, const fs::path& lock_folder,
                             const std::string& version) {
  auto lock = lock_bundle(bundle, lock_folder, kTrialStartLockWait);
  if (!lock)
    return {};  // without the lock nothing beside the bundle is touched
  auto read = read_trial(bundle);
  if (!read || !*read) {
    if (!read)
      remove_trial(bundle);  // unreadable: it can protect nothing
    return {};
  }
  UpdateTrial trial = **read;
  if (trial.state == UpdateTrial::State::Refused)
    return {};
  if (trial.state == UpdateTrial::State::RolledBack) {
    if (trial.previous_version != version) {
      remove_trial(bundle);  // the bundle was replaced since: nothing to tell or to refuse
      return {};
    }
    // Told once, whatever happens next; the version that failed stays refused.
    UpdateTrial refused = trial;
    refused.state = UpdateTrial::State::Refused;
    if (!write_trial(bundle, refused))
      remove_trial(bundle);
    return {.action = TrialStart::Action::RolledBack, .trial = trial};
  }
  if (trial.version != version) {
    // Another version runs from the bundle: the record is stale (the bundle was replaced by
    // hand, or an installation stopped half-way).
    remove_trial(bundle);
    return {};
  }
  if (trial.unconfirmed_starts >= kFailedStartsBeforeRollBack) {
    if (roll_back(bundle, trial))
      return {.action = TrialStart::Action::RollBack, .trial = trial};
    // The previous bundle cannot come back (removed by hand): keep this version.
    remove_trial(bundle);
    return {};
  }
  ++trial.unconfirmed_starts;
  if (!write_trial(bundle, trial))
    return {};  // a start that cannot be counted cannot lead to a roll-back either
  return {.action = TrialStart::Action::Trying, .trial = trial};
}

void confirm_trial(const fs::path& bundle, const fs::path& lock_folder,
                   const std::string& version) {
  {
    auto lock = lock_bundle(bundle, lock_folder);
    if (!lock)
      return;
    auto read = read_trial(bundle);
    if (!read || !*read || (*read)->state != UpdateTrial::State::Trying ||
        (*read)->version != version) {
      return;
    }
    remove_trial(bundle);
  }
  // The previous bundle is now a plain leftover.
  clean_install_leftovers(bundle, lock_folder);
}

void end_trial_start(const fs::path& bundle, const fs::path& lock_folder,
                     const std::string& version) {
  auto lock = lock_bundle(bundle, lock_folder);
  if (!lock)
    return;
  auto read = read_trial(bundle);
  if (!read || !*read)
    return;
  UpdateTrial trial = **read;
  if (trial.state != UpdateTrial::State::Trying || trial.version != version ||
      trial.unconfirmed_starts == 0) {
    return;
  }
  --trial.unconfirmed_starts;
  // Left counted, this start only brings a roll-back one start closer.
  (void)write_trial(bundle, trial);
}

std::optional<std::string> refused_version(const fs::path& bundle) {
  auto read = read_trial(bundle);
  if (!read || !*read || (*read)->state != UpdateTrial::State::Refused)
    return std::nullopt;
  return (*read)->version;
}

void clean_install_leftovers(const fs::path& bundle, const fs::path& lock_folder) {
  auto lock = lock_bundle(bundle, lock_folder);
  if (!lock)
    return;
  std::string kept;
  if (auto read = read_trial(bundle);
      read && *read && (*read)->state == UpdateTrial::State::Trying) {
    kept = (*read)->previous_folder;
  }
  auto leftovers = find_install_leftovers(bundle);
  std::erase_if(leftovers, [&kept](const fs::path& leftover) {
    return !kept.empty() && leftover.filename() == kept;
  });
  remove_install_leftovers(leftovers);
}

}  // namespace zelvar
