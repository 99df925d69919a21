// The program's life as a whole, checked against a small model: random sequences of what a user
// and the desktop do (launches, closing, minimising, the tray and its host, the page's process
// and its question before it unloads, the ways of quitting, updates) run against the real
// program on the headless backend, with a real update server, real signatures and a real
// bundle. After every step the program and the model must agree on four rules:
//   - the program ends only through the tray's quit, an accepted Ctrl+Q, a termination signal,
//     the end of the session, or an update's restart;
//   - a pending update is installed only by the tray's quit (or Ctrl+Q when no tray host shows
//     the icon), or by an automatic check while the main window is not visible;
//   - the main window stays within reach: on screen, minimised to the task bar, or hidden while
//     a tray host shows the icon;
//   - every exit writes the window state.
// A failure prints the shortest sequence of steps that breaks a rule.

#include <gtest/gtest.h>
#include <rapidcheck.h>
#include <rapidcheck/gtest.h>
#include <rapidcheck/state.h>

#include <algorithm>
#include <condition_variable>
#include <filesystem>
#include <future>
#include <mutex>
#include <thread>

#include "headless_backend.h"
#include "launcher/hand_over.h"
#include "launcher/launch_message.h"
#include "program/records.h"
#include "startup.h"
#include "temporary_home.h"
#include "update_test_support.h"
#include "updates/pending_update.h"
#include "updates/tuning.h"
#include "updates/update_check.h"
#include "waiting.h"
#include "window/main_window.h"
#include "window/page_recovery.h"

namespace zelvar {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// Where the main window is, as the user sees it.
enum class Place { Shown, Minimized, Hidden };

const char* name(Place place) {
  switch (place) {
    case Place::Shown:
      return "shown";
    case Place::Minimized:
      return "minimised";
    case Place::Hidden:
      return "hidden";
  }
  return "?";
}

std::ostream& operator<<(std::ostream& os, Place place) {
  return os << name(place);
}

// How a run of the program ended.
enum class End { Running, Exited, Restarted };

std::ostream& operator<<(std::ostream& os, End end) {
  switch (end) {
    case End::Running:
      return os << "running";
    case End::Exited:
      return os << "exited";
    case End::Restarted:
      return os << "restarted into the update";
  }
  return os;
}

struct Model {
  bool running = false;
  Place window = Place::Shown;
  bool tray_host = true;
  // The page holds typed work: it asks before it unloads.
  bool typed_work = false;
  bool update_pending = false;
  // What the last step must have done to the run: end it (and how), or leave it running.
  End last_end = End::Running;
};

// What stays for the whole test: a home folder, a signing key, an update server that offers
// 1.0.2 with a good or a refused signature, and the folder where each run's bundle lives.
struct World {
  TemporaryHome home;
  TempDir folder;
  testing::MinisignKey key{folder.path() / "keys"};
  testing::UpdateServer server{folder.path() / "server"};
  json good_routes;
  json refused_routes;
  int runs = 0;

  World() {
    auto package = testing::make_package(folder.path(), "Zelvar-1.0.2", "new");
    auto good = key.sign(package, "timestamp:1\tversion:1.0.2");
    fs::create_directories(folder.path() / "other");
    auto other = testing::make_package(folder.path() / "other", "Zelvar-1.0.2", "forged");
    auto forged = key.sign(other, "timestamp:1\tversion:1.0.2");
    auto routes = [&](const std::string& signature) {
      json manifest = {
          {"version", "1.0.2"},
          {"platforms",
           {{"linux-x86_64", {{"url", server.url("/p.tar.gz")}, {"signature", signature}}}}}};
      return json{{"/latest.json", {{"status", 200}, {"body", manifest.dump()}}},
                  {"/p.tar.gz", {{"status", 200}, {"body_file", package.string()}}}};
    };
    good_routes = routes(good);
    refused_routes = routes(forged);  // the signature of another package: refused
  }

  fs::path state_file() const {
    return home.config() / "app.zelvar.desktop" / ".window-state.json";
  }
};

std::unique_ptr<World>& shared_world() {
  static std::unique_ptr<World> shared;
  return shared;
}

World& world() {
  auto& shared = shared_world();
  if (!shared)
    shared = std::make_unique<World>();
  return *shared;
}

// The update server is a process of its own: it goes when the tests end, not with the process.
class WorldEnvironment : public ::testing::Environment {
 public:
  void TearDown() override { shared_world().reset(); }
};

const auto* const kWorldEnvironment = ::testing::AddGlobalTestEnvironment(new WorldEnvironment);

// The program on one desktop: at most one run at a time, its run loop on a thread of its own
// (the program's main thread); the test's thread plays the user and the desktop.
class Desktop {
 public:
  Desktop() {
    std::error_code ignored;
    fs::remove(world().state_file(), ignored);  // each sequence starts as a first start
  }
  ~Desktop() {
    if (running())
      app_->exit(0);
    finish_run();
  }
  Desktop(const Desktop&) = delete;
  Desktop& operator=(const Desktop&) = delete;

  bool running() const { return app_ && !ended(); }
  toolkit::TrayHost host() const { return host_; }

  void launch() {
    finish_run();
    auto& shared = world();
    bundle_ =
        testing::make_bundle(shared.folder.path() / "apps" / std::to_string(++shared.runs), "old");
    auto backend = std::make_unique<toolkit::HeadlessBackend>();
    backend_ = backend.get();
    backend_->set_tray_host(host_);
    auto builder = make_builder({.folder = shared.home.root().string()});
    builder.manage(std::make_shared<UpdaterTuning>(UpdaterTuning{
        .first_delay = std::chrono::hours(1),  // the steps below run every check
        .trial_period = std::chrono::hours(1),
        .executable_path = (bundle_ / "bin" / "zelvar").string(),
    }));
    json updater = {{"endpoints", {shared.server.url("/latest.json")}},
                    {"pubkey", shared.key.pubkey()},
                    {"dangerousInsecureTransportProtocol", true}};
    auto app =
        builder.build(testing::context_with_updater(updater), std::move(backend), {"zelvar"});
    RC_ASSERT(app.has_value());
    app_ = std::move(*app);
    {
      std::lock_guard lock(mutex_);
      ended_ = false;
    }
    loop_ = std::thread([this] {
      // The program was built on this test's thread; its loop, and the records that belong to
      // the main thread, run here.
      app_->state<PageRecovery>()->thread.bind_to_this_thread();
      int code = app_->run_until_exit(on_run_event);
      std::lock_guard lock(mutex_);
      code_ = code;
      ended_ = true;
      changed_.notify_all();
    });
    settle();
  }

  // Runs `task` on the program's main thread and waits for it, unless the run ends first;
  // then lets what it queued run.
  void on_loop(const std::function<void()>& task) {
    RC_ASSERT(running());
    auto done = std::make_shared<bool>(false);
    app_->post([this, &task, done] {
      task();
      std::lock_guard lock(mutex_);
      *done = true;
      changed_.notify_all();
    });
    {
      std::unique_lock lock(mutex_);
      changed_.wait(lock, [&] { return *done || ended_; });
    }
    settle();
  }

  // Waits until everything queued to the run loop so far has run, or the run has ended.
  void settle() {
    auto settled = std::make_shared<bool>(false);
    app_->post([this, settled] {
      std::lock_guard lock(mutex_);
      *settled = true;
      changed_.notify_all();
    });
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return *settled || ended_; });
  }

  toolkit::HeadlessBackend& backend() { return *backend_; }

  // The main window; main thread only. Tasks on the run loop never throw: they note what
  // they found, and the test's thread checks it.
  toolkit::HeadlessWindow* window() { return backend_->window(kMainWindowLabel).get(); }

  void set_host(toolkit::TrayHost host) {
    host_ = host;
    if (running()) {
      on_loop([this, host] { backend_->set_tray_host(host); });
    }
  }

  void second_launch() {
    // The instance brings the window forward from its listener, through the run loop, and
    // ends with the focus: the step is over once that has happened.
    auto brought_forward = [this] {
      auto calls = backend_->calls();
      return std::count_if(calls.begin(), calls.end(), [](const std::string& call) {
        return call.starts_with("window main set_focus") || call.starts_with("window main present");
      });
    };
    auto before = brought_forward();
    auto path = channel_path(world().home.root().string(), "app.zelvar.desktop");
    RC_ASSERT(hand_over(path, encode_launch_message("/", {"zelvar"})) == HandOver::Done);
    RC_ASSERT(eventually([&] { return brought_forward() > before; }));
    settle();
  }

  // An automatic check, as the periodic task runs it: on a worker thread (this one).
  void automatic_check(bool refused) {
    world().server.set_routes(refused ? world().refused_routes : world().good_routes);
    check_for_update(*app_, CheckTrigger::Automatic);
    settle();
  }

  Place place() {
    Place seen = Place::Hidden;
    bool found = false;
    on_loop([&] {
      if (auto* main = window()) {
        found = true;
        seen = !main->state.visible    ? Place::Hidden
               : main->state.minimized ? Place::Minimized
                                       : Place::Shown;
      }
    });
    RC_ASSERT(found);
    return seen;
  }

  bool update_pending() const { return app_->state<PendingUpdate>()->update.get() != nullptr; }

  End end() {
    std::lock_guard lock(mutex_);
    if (!ended_)
      return End::Running;
    return code_ == toolkit::kRestartExitCode ? End::Restarted : End::Exited;
  }

  int exit_code() {
    std::lock_guard lock(mutex_);
    return code_;
  }

  bool update_installed() const {
    return testing::read_file(bundle_ / "bin" / "zelvar").find("new") != std::string::npos;
  }

 private:
  bool ended() const {
    std::lock_guard lock(mutex_);
    return ended_;
  }

  void finish_run() {
    if (loop_.joinable())
      loop_.join();
    app_.reset();
    backend_ = nullptr;
  }

  toolkit::TrayHost host_ = toolkit::TrayHost::Present;
  std::unique_ptr<toolkit::App> app_;
  toolkit::HeadlessBackend* backend_ = nullptr;
  fs::path bundle_;
  std::thread loop_;
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  bool ended_ = true;
  int code_ = 0;
};

using Step = rc::state::Command<Model, Desktop>;

// A step of a running program: the state file is removed first, so that an exit in this step
// must write it again. Checks the four rules afterwards.
struct RunningStep : Step {
  void checkPreconditions(const Model& model) const override { RC_PRE(model.running); }

  void run(const Model& model, Desktop& desktop) const override {
    std::error_code ignored;
    fs::remove(world().state_file(), ignored);
    act(model, desktop);
    Model after = nextState(model);
    End end = desktop.end();
    RC_ASSERT(end == after.last_end);
    if (end != End::Running) {
      RC_ASSERT(fs::exists(world().state_file()));
      RC_ASSERT(desktop.update_installed() == (end == End::Restarted));
      if (end == End::Exited)
        RC_ASSERT(desktop.exit_code() == 0);
      return;
    }
    RC_ASSERT(desktop.update_pending() == after.update_pending);
    Place place = desktop.place();
    RC_ASSERT(place == after.window);
    bool within_reach = place != Place::Hidden || desktop.host() == toolkit::TrayHost::Present;
    RC_ASSERT(within_reach);
  }

  virtual void act(const Model& model, Desktop& desktop) const = 0;

  // The run ends here; a pending update goes with it, installed or lost.
  static void ends(Model& model, End how) {
    model.running = false;
    model.last_end = how;
    model.typed_work = false;
    model.update_pending = false;
  }
};

struct Launch : Step {
  void checkPreconditions(const Model& model) const override { RC_PRE(!model.running); }
  void apply(Model& model) const override {
    model.running = true;
    model.window = Place::Shown;
    model.last_end = End::Running;
  }
  void run(const Model&, Desktop& desktop) const override {
    desktop.launch();
    RC_ASSERT(desktop.end() == End::Running);
    RC_ASSERT(desktop.place() == Place::Shown);
  }
  void show(std::ostream& os) const override { os << "launch"; }
};

struct SecondLaunch : RunningStep {
  void apply(Model& model) const override { model.window = Place::Shown; }
  void act(const Model&, Desktop& desktop) const override { desktop.second_launch(); }
  void show(std::ostream& os) const override { os << "second launch"; }
};

struct Close : RunningStep {
  void checkPreconditions(const Model& model) const override {
    RunningStep::checkPreconditions(model);
    RC_PRE(model.window != Place::Hidden);
  }
  void apply(Model& model) const override {
    model.window = model.tray_host ? Place::Hidden : Place::Minimized;
  }
  void act(const Model&, Desktop& desktop) const override {
    desktop.on_loop([&desktop] { (void)desktop.backend().fire_close_requested(kMainWindowLabel); });
  }
  void show(std::ostream& os) const override { os << "close the window"; }
};

struct Minimize : RunningStep {
  void checkPreconditions(const Model& model) const override {
    RunningStep::checkPreconditions(model);
    RC_PRE(model.window == Place::Shown);
  }
  void apply(Model& model) const override { model.window = Place::Minimized; }
  void act(const Model&, Desktop& desktop) const override {
    bool minimized = false;
    desktop.on_loop([&] { minimized = desktop.window() && desktop.window()->minimize(); });
    RC_ASSERT(minimized);
  }
  void show(std::ostream& os) const override { os << "minimise the window"; }
};

struct ShowFromTray : RunningStep {
  void checkPreconditions(const Model& model) const override {
    RunningStep::checkPreconditions(model);
    RC_PRE(model.tray_host);
  }
  void apply(Model& model) const override { model.window = Place::Shown; }
  void act(const Model&, Desktop& desktop) const override {
    desktop.on_loop([&desktop] {
      desktop.backend().fire_tray_event({.kind = toolkit::TrayIconEvent::Kind::Click,
                                         .button = toolkit::MouseButton::Left,
                                         .button_state = toolkit::ButtonState::Up});
    });
  }
  void show(std::ostream& os) const override { os << "click the tray icon"; }
};

// The desktop's tray host comes or goes, whether the program runs or not.
struct TrayHostChange : Step {
  bool present = *rc::gen::arbitrary<bool>();
  void checkPreconditions(const Model& model) const override { RC_PRE(model.tray_host != present); }
  void apply(Model& model) const override {
    model.tray_host = present;
    if (model.running && !present && model.window == Place::Hidden)
      model.window = Place::Minimized;  // the task bar keeps it in reach
  }
  void run(const Model& model, Desktop& desktop) const override {
    desktop.set_host(present ? toolkit::TrayHost::Present : toolkit::TrayHost::Absent);
    if (!model.running)
      return;
    RC_ASSERT(desktop.end() == End::Running);
    RC_ASSERT(desktop.place() == nextState(model).window);
  }
  void show(std::ostream& os) const override {
    os << (present ? "a tray host appears" : "the tray host goes away");
  }
};

struct TypeWork : RunningStep {
  void checkPreconditions(const Model& model) const override {
    RunningStep::checkPreconditions(model);
    RC_PRE(!model.typed_work);
  }
  void apply(Model& model) const override { model.typed_work = true; }
  void act(const Model&, Desktop& desktop) const override {
    desktop.on_loop([&desktop] {
      if (auto* main = desktop.window())
        main->page_asks_first = true;
    });
  }
  void show(std::ostream& os) const override { os << "type work into the page"; }
};

// The page's process ends: the page comes back, without what was typed into it.
struct PageProcessEnds : RunningStep {
  void apply(Model& model) const override { model.typed_work = false; }
  void act(const Model&, Desktop& desktop) const override {
    desktop.on_loop([&desktop] {
      if (auto* main = desktop.window()) {
        main->page_asks_first = false;
        main->page_process_ended();
      }
    });
  }
  void show(std::ostream& os) const override { os << "the page's process ends"; }
};

// The page calls window.close(): the window closes as by its close button.
struct PageClosesWindow : RunningStep {
  void apply(Model& model) const override {
    model.window = model.tray_host ? Place::Hidden : Place::Minimized;
  }
  void act(const Model&, Desktop& desktop) const override {
    desktop.on_loop([&desktop] {
      if (auto* main = desktop.window())
        main->page_closed();
    });
  }
  void show(std::ostream& os) const override { os << "the page closes its window"; }
};

// A quit that the page may question: with typed work the user answers "leave" or "stay".
struct QuestionedQuit : RunningStep {
  bool leave = *rc::gen::arbitrary<bool>();
  // Asked again while the question is up (Ctrl+Q pressed twice, the tray's Quit clicked
  // twice): still one question, and the one answer decides.
  bool twice = *rc::gen::arbitrary<bool>();

  void apply(Model& model) const override {
    if (model.typed_work && !leave)
      return;
    ends(model, model.update_pending && installs(model) ? End::Restarted : End::Exited);
  }
  void act(const Model& model, Desktop& desktop) const override {
    desktop.on_loop([&] {
      ask(desktop);
      if (auto* main = desktop.window(); main && model.typed_work) {
        if (twice)
          ask(desktop);
        main->answer_close_question(leave);
      }
    });
  }
  virtual bool installs(const Model& model) const = 0;
  virtual void ask(Desktop& desktop) const = 0;
  void show_answer(std::ostream& os) const {
    os << (twice ? ", asked twice" : "") << (leave ? ", leave" : ", stay if asked");
  }
};

struct TrayQuit : QuestionedQuit {
  bool installs(const Model&) const override { return true; }
  void ask(Desktop& desktop) const override { desktop.backend().fire_menu_event("quit"); }
  void show(std::ostream& os) const override {
    os << "quit from the tray";
    show_answer(os);
  }
};

struct ControlQ : QuestionedQuit {
  void checkPreconditions(const Model& model) const override {
    QuestionedQuit::checkPreconditions(model);
    RC_PRE(model.window == Place::Shown);  // keys go to the window on screen
  }
  // Without a tray host, Ctrl+Q is the only quit the desktop offers.
  bool installs(const Model& model) const override { return !model.tray_host; }
  void ask(Desktop& desktop) const override {
    desktop.backend().fire_key(kMainWindowLabel, {.name = "q", .control = true});
  }
  void show(std::ostream& os) const override {
    os << "Ctrl+Q";
    show_answer(os);
  }
};

// SIGTERM, or the session manager ending the session: the toolkit's exit request either way.
struct SystemEnds : RunningStep {
  bool session = *rc::gen::arbitrary<bool>();
  void apply(Model& model) const override { ends(model, End::Exited); }
  void act(const Model&, Desktop& desktop) const override {
    desktop.on_loop([&desktop] { desktop.backend().fire_exit_requested(); });
  }
  void show(std::ostream& os) const override { os << (session ? "the session ends" : "SIGTERM"); }
};

// The periodic task's check finds 1.0.2 and downloads it (or refuses its signature).
struct AutomaticCheck : RunningStep {
  bool refused = *rc::gen::arbitrary<bool>();
  void apply(Model& model) const override {
    if (refused || model.update_pending)
      return;  // nothing to keep; and while an update waits, automatic checks do nothing
    if (model.window == Place::Shown) {
      model.update_pending = true;  // announced, installed at the tray's quit
    } else {
      ends(model, End::Restarted);
    }
  }
  void act(const Model&, Desktop& desktop) const override { desktop.automatic_check(refused); }
  void show(std::ostream& os) const override {
    os << (refused ? "an automatic check refuses a forged update"
                   : "an automatic check downloads an update");
  }
};

RC_GTEST_PROP(Lifecycle, FollowsTheModel, ()) {
  Desktop desktop;
  rc::state::check(
      Model{}, desktop,
      rc::state::gen::execOneOfWithArgs<Launch, SecondLaunch, Close, Minimize, ShowFromTray,
                                        TrayHostChange, TypeWork, PageProcessEnds, PageClosesWindow,
                                        TrayQuit, ControlQ, SystemEnds, AutomaticCheck>());
}

}  // namespace
}  // namespace zelvar
