// The GLib owners where their lifetimes meet GLib's own: signal handlers whose object goes
// first, is disposed while still referenced, or loses the handler by other means; connections
// that move; sources that end themselves; builders that are never ended. GLib's warnings and
// criticals (a handler id it does not know, a source it cannot find) end the test.

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "glib_handles.h"

namespace toolkit::glib {
namespace {

void count_call(GSimpleAction*, GVariant*, gpointer calls) {
  ++*static_cast<int*>(calls);
}

class GlibHandles : public ::testing::Test {
 protected:
  void SetUp() override {
    g_log_set_always_fatal(GLogLevelFlags(G_LOG_LEVEL_WARNING | G_LOG_LEVEL_CRITICAL));
    action_ = g_simple_action_new("act", nullptr);
  }
  void TearDown() override {
    if (action_)
      g_object_unref(action_);
  }

  SignalConnection listen() {
    return connect(action_, "activate", G_CALLBACK(count_call), &calls_);
  }
  void activate() { g_action_activate(G_ACTION(action_), nullptr); }

  GSimpleAction* action_ = nullptr;
  int calls_ = 0;
};

TEST_F(GlibHandles, HandlerRunsUntilItsConnectionGoes) {
  {
    SignalConnection connection = listen();
    EXPECT_TRUE(connection);
    activate();
    EXPECT_EQ(calls_, 1);
  }
  activate();
  EXPECT_EQ(calls_, 1);
}

TEST_F(GlibHandles, ConnectionOutlivingItsObjectHasNothingToDisconnect) {
  SignalConnection connection = listen();
  g_object_unref(std::exchange(action_, nullptr));
  EXPECT_FALSE(connection);
  connection.disconnect();
}

TEST_F(GlibHandles, DisposedObjectHasDroppedTheHandler) {
  // What gtk_widget_destroy does to a widget that someone still holds.
  SignalConnection connection = listen();
  g_object_run_dispose(G_OBJECT(action_));
  EXPECT_FALSE(connection);
  activate();
  EXPECT_EQ(calls_, 0);
}

TEST_F(GlibHandles, HandlerDisconnectedByOtherMeansIsLeftAlone) {
  SignalConnection connection = listen();
  g_signal_handlers_disconnect_by_data(action_, &calls_);
  connection.disconnect();
  activate();
  EXPECT_EQ(calls_, 0);
}

TEST_F(GlibHandles, MovedConnectionsKeepWatchingTheirObject) {
  std::vector<SignalConnection> connections;
  for (int i = 0; i < 5; ++i)
    connections.push_back(listen());  // the vector grows: the connections move
  SignalConnection moved = std::move(connections.back());
  connections.pop_back();
  ASSERT_EQ(connections.size(), 4u);
  activate();
  EXPECT_EQ(calls_, 5);

  g_object_run_dispose(G_OBJECT(action_));
  for (auto& connection : connections)
    EXPECT_FALSE(connection);
  EXPECT_FALSE(moved);
}

TEST_F(GlibHandles, MovedFromConnectionNoLongerOwnsTheHandler) {
  SignalConnection kept;
  {
    SignalConnection first = listen();
    kept = std::move(first);
  }
  activate();
  EXPECT_EQ(calls_, 1);
  kept = SignalConnection();
  activate();
  EXPECT_EQ(calls_, 1);
}

// A connection belongs to the thread that connected it: one made on a worker lives its whole
// life there, an empty one may be made anywhere and filled later, and a connected one that is
// disconnected, dropped or moved on another thread ends the process.
TEST_F(GlibHandles, ConnectionIsUsedOnlyOnTheThreadThatConnectedIt) {
  std::thread([this] {
    SignalConnection made_here = listen();
    SignalConnection moved = std::move(made_here);
    activate();
    moved.disconnect();
  }).join();
  activate();
  EXPECT_EQ(calls_, 1);

  std::unique_ptr<SignalConnection> slot;
  std::thread([&slot] { slot = std::make_unique<SignalConnection>(); }).join();
  *slot = listen();
  activate();
  slot.reset();
  activate();
  EXPECT_EQ(calls_, 2);

  GTEST_FLAG_SET(death_test_style, "threadsafe");
  struct Case {
    const char* what;
    std::function<void(std::unique_ptr<SignalConnection>&)> elsewhere;
  };
  const Case cases[] = {
      {"SignalConnection::disconnect",
       [](std::unique_ptr<SignalConnection>& connection) { connection->disconnect(); }},
      {"SignalConnection::disconnect",
       [](std::unique_ptr<SignalConnection>& connection) { connection.reset(); }},
      {"SignalConnection's move",
       [](std::unique_ptr<SignalConnection>& connection) {
         SignalConnection taken = std::move(*connection);
       }},
      {"SignalConnection's move",
       [](std::unique_ptr<SignalConnection>& connection) {
         SignalConnection taken;
         taken = std::move(*connection);
       }},
  };
  for (const auto& [what, elsewhere] : cases) {
    SCOPED_TRACE(what);
    auto connection = std::make_unique<SignalConnection>(listen());
    EXPECT_DEATH(std::thread([&] { elsewhere(connection); }).join(),
                 std::string(what) + " called outside its thread");
    EXPECT_TRUE(*connection);
  }
}

struct SelfEnding {
  std::vector<SignalConnection> connections;
  int calls = 0;
};

void end_own_connections(GSimpleAction*, GVariant*, gpointer data) {
  auto* self = static_cast<SelfEnding*>(data);
  ++self->calls;
  self->connections.clear();
}

TEST_F(GlibHandles, HandlerMayEndItsOwnConnection) {
  SelfEnding self;
  self.connections.push_back(connect(action_, "activate", G_CALLBACK(end_own_connections), &self));
  activate();
  activate();
  EXPECT_EQ(self.calls, 1);
}

TEST_F(GlibHandles, SourceIsRemovedWhenItsOwnerGoesUnlessItEndedItself) {
  struct Idle {
    SourceId source;
    int runs = 0;
  };
  auto run_once = [](gpointer data) -> gboolean {
    auto* idle = static_cast<Idle*>(data);
    ++idle->runs;
    idle->source.forget();
    return G_SOURCE_REMOVE;
  };
  auto drain = [] {
    while (g_main_context_iteration(nullptr, FALSE)) {
    }
  };

  Idle removed;
  removed.source = SourceId(g_idle_add(run_once, &removed));
  removed.source.reset();
  drain();
  EXPECT_EQ(removed.runs, 0);

  {
    Idle ended;
    ended.source = SourceId(g_idle_add(run_once, &ended));
    drain();
    EXPECT_EQ(ended.runs, 1);
    EXPECT_FALSE(ended.source);
  }  // no second removal of the source that is gone
}

TEST_F(GlibHandles, BuilderFreesWhatWasNeverEnded) {
  // Under the sanitizers a leak or a second free here fails the run.
  {
    VariantBuilder unended(G_VARIANT_TYPE("a{sv}"));
    g_variant_builder_add(unended.get(), "{sv}", "key", g_variant_new_string("value"));
  }
  {
    VariantBuilder ended(G_VARIANT_TYPE("as"));
    g_variant_builder_add(ended.get(), "s", "one");
    Variant value = Variant::wrap(ended.end());
    EXPECT_EQ(g_variant_n_children(value.get()), 1u);
  }
  {
    VariantBuilder taken(G_VARIANT_TYPE("as"));
    g_variant_builder_add(taken.get(), "s", "one");
    Variant value = Variant::wrap(g_variant_new("(as)", taken.get()));
    EXPECT_TRUE(g_variant_is_of_type(value.get(), G_VARIANT_TYPE("(as)")));
  }
}

}  // namespace
}  // namespace toolkit::glib
