// A main context of the test's own, made the thread's default for the test's lifetime, so that the
// asynchronous work a test starts is dispatched only while that test runs it: work left over from a test
// never reaches the next one.
#pragma once

#include <glib.h>

#include <chrono>
#include <functional>

namespace tessary::testing {

class MainLoop {
 public:
  MainLoop() : context_(g_main_context_new()) { g_main_context_push_thread_default(context_); }
  ~MainLoop() {
    // Whatever is still pending belongs to a finished test and is never dispatched.
    g_main_context_pop_thread_default(context_);
    g_main_context_unref(context_);
  }
  MainLoop(const MainLoop&) = delete;
  MainLoop& operator=(const MainLoop&) = delete;

  GMainContext* context() const { return context_; }

  // Runs the loop until `done` holds, or gives up after `limit` (a guard against a hang, not a measurement;
  // a test asserts on the returned value). The loop wakes up now and then to look at conditions that change
  // outside it, such as a process that has ended.
  bool run_until(const std::function<bool()>& done,
                 std::chrono::milliseconds limit = std::chrono::seconds(60)) {
    bool expired = false;
    GSource* guard = g_timeout_source_new(static_cast<guint>(limit.count()));
    g_source_set_callback(
        guard,
        [](gpointer flag) -> gboolean {
          *static_cast<bool*>(flag) = true;
          return G_SOURCE_REMOVE;
        },
        &expired, nullptr);
    g_source_attach(guard, context_);
    GSource* wake = g_timeout_source_new(20);
    g_source_set_callback(
        wake, [](gpointer) -> gboolean { return G_SOURCE_CONTINUE; }, nullptr, nullptr);
    g_source_attach(wake, context_);
    while (!done() && !expired) g_main_context_iteration(context_, TRUE);
    g_source_destroy(wake);
    g_source_unref(wake);
    g_source_destroy(guard);
    g_source_unref(guard);
    return done();
  }

  // Counts every `interval` on this loop while it lives: a test sees from `count` that the loop went on.
  class Ticker {
   public:
    Ticker(const MainLoop& loop, std::chrono::milliseconds interval)
        : source_(g_timeout_source_new(static_cast<guint>(interval.count()))) {
      g_source_set_callback(
          source_,
          [](gpointer count) -> gboolean {
            ++*static_cast<int*>(count);
            return G_SOURCE_CONTINUE;
          },
          &count_, nullptr);
      g_source_attach(source_, loop.context());
    }
    ~Ticker() {
      g_source_destroy(source_);
      g_source_unref(source_);
    }
    Ticker(const Ticker&) = delete;
    Ticker& operator=(const Ticker&) = delete;

    int count() const { return count_; }

   private:
    GSource* source_;
    int count_ = 0;
  };

  // Runs what is ready without waiting.
  void drain() {
    while (g_main_context_iteration(context_, FALSE)) {
    }
  }

 private:
  GMainContext* context_;
};

}  // namespace tessary::testing
