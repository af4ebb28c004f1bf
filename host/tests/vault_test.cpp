/*
 * Tests Vault against an in-memory Store whose answers arrive later on the main loop, mostly
 * through SyncVault, which runs the loop until each call is answered. The checks cover a single
 * load of the item, a compact byte-sorted stored form, no writes for no-op changes, and failed
 * reads or writes that leave the old state in place. They also cover answers in call order, and a
 * deadline plus cancellation when the store never answers. Each fixture keeps a raw pointer to the
 * store while the Vault owns it.
 */
#include "vault.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "log_capture.hpp"
#include "main_loop.hpp"
#include "sync_vault.hpp"

namespace tessary {
namespace {

using ::testing::HasSubstr;
using testing::LogCapture;
using testing::MainLoop;
using testing::SyncVault;

// A keychain item in memory that counts its reads and writes and can be told to fail. It answers from the
// main loop, as the real keychain does, or, when silent, never.
class MemoryStore final : public Store {
 public:
  // The stored text; when empty, a read answers Nothing, which is the first-start case.
  std::optional<std::string> item;
  // When set, reads answer this error; it takes precedence over item.
  std::optional<std::string> read_error;
  std::optional<std::string> write_error;
  bool silent = false;
  std::vector<ReadDone> unanswered_reads;  // kept by a silent store, to answer too late
  int reads = 0;
  std::vector<std::string> writes;
  std::vector<GCancellable*> cancels;  // of every call, to see that the vault gives up on a silent one

  void read(GCancellable* cancel, ReadDone done) override {
    ++reads;
    cancels.push_back(cancel);
    // A silent read keeps its callback so a test can answer it after the deadline; a silent write
    // drops its callback and never answers.
    if (silent) return unanswered_reads.push_back(std::move(done));
    ReadResult result = read_error ? ReadResult{Error{*read_error}}
                        : item     ? ReadResult{Text{*item}}
                                   : Nothing{};
    // The answer runs from an idle source, so the vault only sees it after read has returned and
    // the loop runs again.
    later([done = std::move(done), result] { done(result); });
  }
  void write(const std::string& text, GCancellable* cancel, WriteDone done) override {
    cancels.push_back(cancel);
    if (silent) return;
    // A failed write leaves item and writes untouched, so tests can check that the old value
    // survives.
    if (write_error) return later([done = std::move(done), error = *write_error] { done(error); });
    writes.push_back(text);
    item = text;
    later([done = std::move(done)] { done(std::nullopt); });
  }

 private:
  // The source takes ownership of the heap std::function; the destroy notify deletes it once the
  // callback has run and removed the source, or if the source is destroyed unrun.
  static void later(std::function<void()> answer) {
    GSource* idle = g_idle_source_new();
    g_source_set_callback(
        idle,
        [](gpointer data) -> gboolean {
          (*static_cast<std::function<void()>*>(data))();
          return G_SOURCE_REMOVE;
        },
        std::make_unique<std::function<void()>>(std::move(answer)).release(),
        [](gpointer data) {
          // The temporary unique_ptr deletes the function at the end of this statement.
          std::unique_ptr<std::function<void()>>(static_cast<std::function<void()>*>(data));
        });
    // Answers only run while the thread-default context is iterated; after the unref, the context
    // holds the only reference.
    g_source_attach(idle, g_main_context_get_thread_default());
    g_source_unref(idle);
  }
};

class VaultTest : public ::testing::Test {
 protected:
  MainLoop loop;
  // Declared before async_vault so that it exists when ownership passes to the Vault on the next
  // line; it lives exactly as long as async_vault.
  MemoryStore* store = new MemoryStore();
  Vault async_vault{std::unique_ptr<Store>(store)};
  SyncVault vault{loop, async_vault};
  // Collects lines logged under the vault's tag, so tests can count warnings.
  LogCapture logged{log::kVault};
};

TEST_F(VaultTest, FirstStartCreatesNothingUntilASet) {
  EXPECT_EQ(vault.get("github.token"), std::nullopt);
  EXPECT_EQ(vault.get("other"), std::nullopt);
  EXPECT_TRUE(store->writes.empty());
  // The second get reuses what the first get loaded.
  EXPECT_EQ(store->reads, 1) << "the keychain is read once per process";

  EXPECT_EQ(vault.set("github.token", "ghp_1"), std::nullopt);
  EXPECT_EQ(store->item, R"({"github.token":"ghp_1"})");
  EXPECT_EQ(vault.get("github.token"), "ghp_1");
  EXPECT_EQ(store->reads, 1);
}

TEST_F(VaultTest, StoredFormIsCompactWithNamesInByteOrder) {
  vault.set("b", "2");
  vault.set("a", "1");
  vault.set("B", "\"quoted\" \xC3\xA9");
  vault.set("\xC3\xA9", "x");
  // Names sort by byte value, so "B" (0x42) precedes "a" and "b", and the escaped multi-byte name
  // comes last; quotes are backslash-escaped, other bytes pass through, and there are no spaces.
  EXPECT_EQ(store->item, "{\"B\":\"\\\"quoted\\\" \xC3\xA9\",\"a\":\"1\",\"b\":\"2\",\"\xC3\xA9\":\"x\"}");
}

TEST_F(VaultTest, UnchangedValuesAndAbsentNamesDoNotWrite) {
  vault.set("a", "1");
  vault.set("a", "1");
  // Removing an absent name succeeds without writing.
  EXPECT_EQ(vault.remove("missing"), std::nullopt);
  EXPECT_EQ(store->writes.size(), 1u);
}

TEST_F(VaultTest, DeletingTheLastNameWritesAnEmptyObject) {
  vault.set("a", "1");
  EXPECT_EQ(vault.remove("a"), std::nullopt);
  EXPECT_EQ(store->item, "{}");
  EXPECT_EQ(vault.get("a"), std::nullopt);
}

TEST_F(VaultTest, FailedWriteKeepsTheOldValue) {
  vault.set("a", "1");
  store->write_error = "Cannot create an item in a locked collection";
  // The store's error text comes back verbatim, from remove too, while the loaded value stays at
  // 1.
  EXPECT_EQ(vault.set("a", "2"), "Cannot create an item in a locked collection");
  EXPECT_EQ(vault.remove("a"), "Cannot create an item in a locked collection");
  EXPECT_EQ(vault.get("a"), "1");
  EXPECT_EQ(store->item, R"({"a":"1"})");
}

TEST_F(VaultTest, ExistingItemIsReadOnce) {
  store->item = R"({"accounts.index":"[]","x":"y"})";
  EXPECT_EQ(vault.get("x"), "y");
  EXPECT_EQ(vault.get("accounts.index"), "[]");
  EXPECT_EQ(store->reads, 1);
}

struct Unreadable {
  const char* item;
  const char* detail;
};

TEST_F(VaultTest, UnreadableItemIsNeverOverwritten) {
  // The cases are text that is not JSON, JSON that is not an object, and an object with a non-text
  // value; detail must appear inside the error.
  for (const Unreadable& c : {Unreadable{"not json", "parse error"}, Unreadable{"[1,2]", "JSON object"},
                              Unreadable{R"({"a":1})", "\"a\" is not text"}}) {
    // Each case gets its own store and vault, freed at the end of the iteration, so one failed
    // load cannot affect the next.
    auto* fresh = new MemoryStore();
    fresh->item = c.item;
    Vault unreadable_vault{std::unique_ptr<Store>(fresh)};
    SyncVault unreadable{loop, unreadable_vault};
    EXPECT_EQ(unreadable.get("a"), std::nullopt) << c.item;
    auto error = unreadable.set("a", "2");
    ASSERT_TRUE(error) << c.item;
    EXPECT_THAT(*error, HasSubstr("Tessary could not open its keychain item, so nothing can be saved (the "
                                  "stored item is not readable ("));
    EXPECT_THAT(*error, HasSubstr(c.detail));
    EXPECT_THAT(*error, ::testing::EndsWith(")). Restart Tessary and choose Always Allow."));
    EXPECT_TRUE(unreadable.remove("a").has_value());
    // Both writes were refused, so the unreadable text stays as it was.
    EXPECT_EQ(fresh->item, c.item) << "the item keeps its text";
    EXPECT_TRUE(fresh->writes.empty());
  }
}

TEST_F(VaultTest, FailedKeychainIsNeverRetriedAndWarnsOnce) {
  store->read_error = "The name org.freedesktop.secrets was not provided by any .service files";
  EXPECT_EQ(vault.get("a"), std::nullopt);
  store->read_error.reset();  // even if the keychain comes back, this process stays without it
  EXPECT_EQ(vault.set("a", "1"),
            "Tessary could not open its keychain item, so nothing can be saved (The name "
            "org.freedesktop.secrets was not provided by any .service files). Restart Tessary and choose "
            "Always Allow.");
  EXPECT_TRUE(vault.remove("a").has_value());
  EXPECT_EQ(vault.get("a"), std::nullopt);
  // The failure is never retried, and only one warning is logged across all the calls.
  EXPECT_EQ(store->reads, 1);
  EXPECT_TRUE(store->writes.empty());
  auto lines = logged.lines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_THAT(lines[0], HasSubstr("[app_lib::vault][WARN] keychain not available, running without stored "
                                  "sign-ins: The name org.freedesktop.secrets"));
}

TEST_F(VaultTest, CallsAreAnsweredInTheOrderTheyCame) {
  std::vector<std::string> answers;
  // Each callback records a label and its answer, with "-" for nullopt, so "set a=-" means a set
  // that succeeded.
  auto note = [&](std::string what) {
    return [&answers, what](std::optional<std::string> value) {
      answers.push_back(what + "=" + value.value_or("-"));
    };
  };
  // All issued before the item is even loaded: none may overtake the write before it.
  async_vault.set("a", "1", note("set a"));
  async_vault.get("a", note("get a"));
  async_vault.set("a", "2", note("set a"));
  async_vault.remove("b", note("remove b"));
  async_vault.get("a", note("get a"));
  ASSERT_TRUE(loop.run_until([&] { return answers.size() == 5; }));
  // The get between the two sets sees 1 and the last get sees 2; remove of the absent b writes
  // nothing, so there are only two writes.
  EXPECT_EQ(answers, (std::vector<std::string>{"set a=-", "get a=1", "set a=-", "remove b=-", "get a=2"}));
  EXPECT_EQ(store->reads, 1);
  EXPECT_EQ(store->writes, (std::vector<std::string>{R"({"a":"1"})", R"({"a":"2"})"}));
}

class SilentKeychainTest : public ::testing::Test {
 protected:
  MainLoop loop;
  MemoryStore* store = new MemoryStore();
  std::unique_ptr<Vault> async_vault =
      std::make_unique<Vault>(std::unique_ptr<Store>(store), std::chrono::milliseconds(300));
  LogCapture logged{log::kVault};

  // Runs after the members are built and before any call reaches the store.
  void SetUp() override { store->silent = true; }
};

TEST_F(SilentKeychainTest, AKeychainThatNeverAnswersFailsAfterTheDeadlineWhileTheLoopKeepsRunning) {
  // It ticks every 10 ms, so about 30 ticks can pass during the 300 ms wait; more than one tick
  // shows that the loop was not blocked.
  const MainLoop::Ticker ticker(loop, std::chrono::milliseconds(10));

  // The outer optional tells "not answered yet" apart from an answer of nullopt.
  std::optional<std::optional<std::string>> value;
  const int ticks_when_asked = ticker.count();
  async_vault->get("a", [&](std::optional<std::string> v) { value = v; });
  EXPECT_FALSE(value) << "the answer waits for the keychain, not the caller";
  ASSERT_TRUE(loop.run_until([&] { return value.has_value(); }));
  EXPECT_EQ(*value, std::nullopt);
  EXPECT_GT(ticker.count(), ticks_when_asked + 1) << "the loop went on while the keychain was silent";
  ASSERT_EQ(store->cancels.size(), 1u);
  EXPECT_TRUE(g_cancellable_is_cancelled(store->cancels[0])) << "the keychain call is given up";

  // The vault is failed for good, with the deadline as the reason; an answer that comes late changes nothing.
  store->unanswered_reads[0](Store::Text{R"({"a":"1"})"});
  SyncVault vault{loop, *async_vault};
  EXPECT_EQ(vault.get("a"), std::nullopt);
  auto error = vault.set("a", "1");
  ASSERT_TRUE(error);
  EXPECT_THAT(*error,
              HasSubstr("Tessary could not open its keychain item, so nothing can be saved (the keychain "
                        "did not answer within"));
  // The late text was not taken up, and nothing read the store again.
  EXPECT_EQ(store->reads, 1);
  EXPECT_THAT(logged.text(),
              HasSubstr("keychain not available, running without stored sign-ins: the keychain did "
                        "not answer within 0.3 seconds"));
}

TEST_F(SilentKeychainTest, AWriteThatNeverEndsFailsAfterTheDeadlineAndKeepsTheOldValue) {
  // The first set has to load and write for real, so that there is an old value.
  store->silent = false;
  SyncVault vault{loop, *async_vault};
  ASSERT_EQ(vault.set("a", "1"), std::nullopt);
  store->silent = true;
  // The silent write never calls back, so only the deadline ends this set.
  auto error = vault.set("a", "2");
  ASSERT_TRUE(error);
  EXPECT_THAT(*error, HasSubstr("did not answer"));
  EXPECT_EQ(vault.get("a"), "1");
}

TEST_F(SilentKeychainTest, AVaultThatGoesAwayMidCallCancelsItAndIgnoresTheLateAnswer) {
  bool answered = false;
  async_vault->get("a", [&](std::optional<std::string>) { answered = true; });
  async_vault->set("a", "1", [&](std::optional<std::string>) { answered = true; });
  // The set waits behind the pending get, so the store has seen only one call.
  ASSERT_EQ(store->cancels.size(), 1u);
  GCancellable* cancel = store->cancels[0];
  // The extra reference keeps the cancellable alive after the vault is destroyed, so its state can
  // still be checked.
  g_object_ref(cancel);
  auto late = std::move(store->unanswered_reads[0]);
  async_vault.reset();
  EXPECT_TRUE(g_cancellable_is_cancelled(cancel));
  late(Store::Nothing{});  // a store that answers anyway touches nothing of the gone vault
  // Runs any pending sources; neither callback fires, because the vault is gone.
  loop.drain();
  EXPECT_FALSE(answered);
  g_object_unref(cancel);
}

}  // namespace
}  // namespace tessary
