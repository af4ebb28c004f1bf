#include "vault.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "log_capture.hpp"

namespace tessary {
namespace {

using ::testing::HasSubstr;
using testing::LogCapture;

// A keychain item in memory that counts its reads and writes and can be told to fail.
class MemoryStore final : public Store {
 public:
  std::optional<std::string> item;
  std::optional<std::string> read_error;
  std::optional<std::string> write_error;
  int reads = 0;
  std::vector<std::string> writes;

  ReadResult read() override {
    ++reads;
    if (read_error) return Error{*read_error};
    if (!item) return Nothing{};
    return Text{*item};
  }
  std::optional<std::string> write(const std::string& text) override {
    if (write_error) return write_error;
    writes.push_back(text);
    item = text;
    return std::nullopt;
  }
};

class VaultTest : public ::testing::Test {
 protected:
  MemoryStore* store = new MemoryStore();
  Vault vault{std::unique_ptr<Store>(store)};
  LogCapture logged{log::kVault};
};

TEST_F(VaultTest, FirstStartCreatesNothingUntilASet) {
  EXPECT_EQ(vault.get("github.token"), std::nullopt);
  EXPECT_EQ(vault.get("other"), std::nullopt);
  EXPECT_TRUE(store->writes.empty());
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
  EXPECT_EQ(store->item, "{\"B\":\"\\\"quoted\\\" \xC3\xA9\",\"a\":\"1\",\"b\":\"2\",\"\xC3\xA9\":\"x\"}");
}

TEST_F(VaultTest, UnchangedValuesAndAbsentNamesDoNotWrite) {
  vault.set("a", "1");
  vault.set("a", "1");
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
  for (const Unreadable& c : {Unreadable{"not json", "parse error"}, Unreadable{"[1,2]", "JSON object"},
                              Unreadable{R"({"a":1})", "\"a\" is not text"}}) {
    auto* fresh = new MemoryStore();
    fresh->item = c.item;
    Vault unreadable{std::unique_ptr<Store>(fresh)};
    EXPECT_EQ(unreadable.get("a"), std::nullopt) << c.item;
    auto error = unreadable.set("a", "2");
    ASSERT_TRUE(error) << c.item;
    EXPECT_THAT(*error, HasSubstr("Tessary could not open its keychain item, so nothing can be saved (the "
                                  "stored item is not readable ("));
    EXPECT_THAT(*error, HasSubstr(c.detail));
    EXPECT_THAT(*error, ::testing::EndsWith(")). Restart Tessary and choose Always Allow."));
    EXPECT_TRUE(unreadable.remove("a").has_value());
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
  EXPECT_EQ(store->reads, 1);
  EXPECT_TRUE(store->writes.empty());
  auto lines = logged.lines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_THAT(lines[0], HasSubstr("[app_lib::vault][WARN] keychain not available, running without stored "
                                  "sign-ins: The name org.freedesktop.secrets"));
}

}  // namespace
}  // namespace tessary
