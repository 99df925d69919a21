#include "shell/window_state.h"

#include <atomic>
#include <memory>
#include <mutex>
#include <set>

#include "program/atomic_file.h"
#include "program/small_file.h"
#include "program/user_folders.h"
#include "shell/window_state_apply.h"
#include "toolkit/app.h"
#include "toolkit/thread_check.h"

namespace zelvar {

namespace {

using toolkit::Result;
using toolkit::Window;

// The file holds a few short records; anything larger is not one we wrote.
constexpr std::size_t kMaxStateFileBytes = 64 * 1024;

// Marks a restoration as running for as long as it lives. Everything here runs on the main
// thread, so a flag does what a lock would, and cannot deadlock when a backend reports a move
// from inside the restoring call.
class RestoringScope {
 public:
  explicit RestoringScope(std::atomic<bool>& restoring) : restoring_(restoring) {
    restoring_ = true;
  }
  ~RestoringScope() { restoring_ = false; }
  RestoringScope(const RestoringScope&) = delete;
  RestoringScope& operator=(const RestoringScope&) = delete;

 private:
  std::atomic<bool>& restoring_;
};

// The facility's memory, shared by its hooks and page operations.
class WindowStateStore {
 public:
  explicit WindowStateStore(WindowStateSettings settings) : settings_(std::move(settings)) {}

  void load(const toolkit::Context& context) {
    identifier_ = context.identifier;
    auto path = file_path();
    if (!path)
      return;
    // Only a regular file of sensible size is read: a FIFO or a device at the path must not
    // stall start-up or fill memory. Any refusal counts as no file.
    auto text = read_small_regular_file(*path, kMaxStateFileBytes);
    if (!text)
      return;
    // A malformed file is left alone; the next orderly exit overwrites it.
    if (auto states = parse_window_states(*text)) {
      std::lock_guard lock(cache_mutex_);
      cache_ = std::move(*states);
    }
  }

  void on_window_ready(Window& window) {
    // Windows are made on the main thread only (the app ends the process otherwise), and that
    // thread may not be the one that built the program and loaded the file: the store belongs
    // to it from here.
    thread_.bind_to_this_thread();
    // A failed step leaves the window as far as it got; the program goes on with it.
    (void)restore(window, settings_.flags);
    {
      std::lock_guard lock(cache_mutex_);
      cache_.try_emplace(window.label());
    }
    listened_.insert(window.label());
  }

  Result<void> restore(Window& window, StateFlags flags) {
    thread_.check("WindowStateStore::restore");
    RestoringScope scope(restoring_);
    std::lock_guard lock(cache_mutex_);
    auto stored = cache_.find(window.label());
    if (stored != cache_.end() && stored->second != WindowStateRecord{} &&
        can_apply(stored->second, flags)) {
      note_position(window.label(), stored->second.maximized);
      return apply_record(window, stored->second, flags);
    }

    // Nothing usable stored: remember the window as it is, replacing what was stored, and bring
    // it up.
    auto current = current_state(window);
    TOOLKIT_TRY(current);
    cache_[window.label()] = *current;
    note_position(window.label(), current->maximized);
    TOOLKIT_TRY(window.show());
    return window.set_focus();
  }

  void on_window_event(Window& window, const toolkit::WindowEvent& event) {
    thread_.check("WindowStateStore::on_window_event");
    if (!listened_.contains(window.label()) || restoring_)
      return;
    switch (event.kind) {
      case toolkit::WindowEventKind::Resized: {
        // A question that cannot be answered counts as "no".
        bool minimized = window.is_minimized().value_or(false);
        bool maximized = window.is_maximized().value_or(false) &&
                         window.is_decorated().value_or(false) &&
                         window.is_resizable().value_or(false);
        if (minimized || maximized)
          return;  // keep the size to go back to
        std::lock_guard lock(cache_mutex_);
        auto& record = cache_[window.label()];
        record.width = stored_size(event.size.width);
        record.height = stored_size(event.size.height);
        break;
      }
      case toolkit::WindowEventKind::Moved: {
        if (!window.knows_position() || window.is_minimized().value_or(false))
          return;
        // prev_x and prev_y are where a maximised window goes back to. A window manager may
        // reach the maximised place in several moves (through a one-pixel border change, say),
        // so only the first move away from a normal position counts as the one before.
        bool maximized = window.is_maximized().value_or(false);
        bool from_maximized = maximized_position_.contains(window.label());
        std::lock_guard lock(cache_mutex_);
        auto& record = cache_[window.label()];
        if (!(maximized && from_maximized)) {
          record.prev_x = record.x;
          record.prev_y = record.y;
        }
        record.x = event.position.x;
        record.y = event.position.y;
        record.position_known = true;
        note_position(window.label(), maximized);
        break;
      }
      case toolkit::WindowEventKind::CloseRequested: {
        std::lock_guard lock(cache_mutex_);
        auto& record = cache_[window.label()];
        note_maximized_without_move(window, record);
        // A window that cannot answer keeps what was recorded before.
        (void)refresh_record(record, window, settings_.flags);
        break;
      }
      default:
        break;
    }
  }

  Result<void> save(toolkit::App& app) {
    thread_.check("WindowStateStore::save");
    auto path = file_path();
    TOOLKIT_TRY(path);
    std::lock_guard lock(cache_mutex_);
    for (auto& [label, record] : cache_) {
      if (auto window = app.window(label)) {
        note_maximized_without_move(*window, record);
        TOOLKIT_TRY(refresh_record(record, *window, settings_.flags));
      }
    }
    std::error_code error;
    std::filesystem::create_directories(path->parent_path(), error);
    if (error)
      return toolkit::fail("cannot create " + path->parent_path().string() + ": " +
                           error.message());
    return replace_file_atomically(*path, format_window_states(cache_));
  }

  const std::string& file_name() const { return settings_.file_name; }

 private:
  // The window manager may tell that a window is maximised before it tells the move that
  // goes with it, and the program may end in between. The recorded x and y are then still
  // the normal place, which is the place to go back to.
  void note_maximized_without_move(const Window& window, WindowStateRecord& record) {
    if (!window.knows_position() || maximized_position_.contains(window.label()))
      return;
    if (!window.is_maximized().value_or(false) || window.is_minimized().value_or(false))
      return;
    record.prev_x = record.x;
    record.prev_y = record.y;
    note_position(window.label(), true);
  }

  // Remembers whether the recorded x and y are the place of a maximised window.
  void note_position(const std::string& label, bool maximized) {
    if (maximized) {
      maximized_position_.insert(label);
    } else {
      maximized_position_.erase(label);
    }
  }

  Result<std::filesystem::path> file_path() const {
    auto folder = user_config_folder();
    TOOLKIT_TRY(folder);
    return *folder / identifier_ / settings_.file_name;
  }

  WindowStateSettings settings_;
  toolkit::ThreadChecker thread_;  // the main thread, once it has made a window
  std::string identifier_;
  std::mutex cache_mutex_;  // guards cache_: held for a whole restoration and a whole save
  WindowStates cache_;
  std::atomic<bool> restoring_ = false;       // the restoring guard
  std::set<std::string> listened_;            // windows seen by the ready hook
  std::set<std::string> maximized_position_;  // labels whose x, y is a maximised place
};

void answer(const toolkit::Responder& responder, const Result<void>& result) {
  if (result) {
    responder.resolve(nullptr);
  } else {
    responder.reject(result.error().message);
  }
}

}  // namespace

toolkit::Facility window_state_facility(WindowStateSettings settings) {
  auto store = std::make_shared<WindowStateStore>(std::move(settings));
  toolkit::Facility facility{
      .name = "window-state",
      .page_namespace = "windowState",
      .init = [store](toolkit::App& app) -> Result<void> {
        store->load(app.context());
        return {};
      },
      .on_run_event =
          [store](toolkit::App& app, const toolkit::RunEvent& event) {
            if (event.kind == toolkit::RunEventKind::Exit) {
              // Nothing to tell anyone at exit: a failed save keeps the previous file.
              (void)store->save(app);
            }
          },
      .on_window_ready = [store](toolkit::App&, Window& window) { store->on_window_ready(window); },
      .on_window_event =
          [store](toolkit::App&, Window& window, const toolkit::WindowEvent& event) {
            store->on_window_event(window, event);
          },
  };
  facility.operations["save_window_state"] = [store](toolkit::App& app, toolkit::Invocation& call) {
    answer(call.responder, store->save(app));
    return true;
  };
  facility.operations["restore_state"] = [store](toolkit::App& app, toolkit::Invocation& call) {
    auto label = toolkit::string_arg(call.args, "label");
    if (!label) {
      call.responder.reject(label.error().message);
      return true;
    }
    auto flags = toolkit::u32_arg(call.args, "flags");
    if (!flags) {
      call.responder.reject(flags.error().message);
      return true;
    }
    auto window = app.window(*label);
    if (!window) {
      call.responder.reject("window not found: " + *label);
      return true;
    }
    answer(call.responder, store->restore(*window, StateFlags{*flags}));
    return true;
  };
  facility.operations["filename"] = [store](toolkit::App&, toolkit::Invocation& call) {
    call.responder.resolve(store->file_name());
    return true;
  };
  return facility;
}

}  // namespace zelvar
