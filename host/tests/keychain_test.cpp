// The vault against the real Secret Service (gnome-keyring on a bus of the test's own), and against a bus
// with no keychain or one that never answers. Each test runs in its own process (CTest), so libsecret's
// per-process connection never outlives its bus.
#include "keychain.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>

#include "config.hpp"
#include "main_loop.hpp"
#include "private_bus.hpp"
#include "sync_vault.hpp"

namespace tessary {
namespace {

using ::testing::HasSubstr;
using testing::MainLoop;
using testing::PrivateBus;
using testing::shell;
using testing::SyncVault;

// All keys are stored as one JSON object in a single item with attributes service = the identifier
// and account = vault; the expected text lists the keys in alphabetical order.
TEST(RealKeychain, SecretsSurviveANewVaultAndShowUnderTheirServiceAndAccount) {
  PrivateBus bus;
  bus.start_keyring();
  MainLoop loop;
  {
    Vault keychain_vault{std::make_unique<Keychain>(config::kIdentifier)};
    SyncVault vault{loop, keychain_vault};
    // A missing key reads as nullopt; set and remove return nullopt on success and an error text
    // otherwise.
    EXPECT_EQ(vault.get("github.token"), std::nullopt);
    ASSERT_EQ(vault.set("github.token", "ghp_secret"), std::nullopt);
    ASSERT_EQ(vault.set("accounts.active", "a1"), std::nullopt);
  }
  EXPECT_EQ(shell("secret-tool lookup service dev.tessary.desktop account vault"),
            R"({"accounts.active":"a1","github.token":"ghp_secret"})");

  // A new Vault on the same bus reads what the earlier one wrote, so the secrets live in the
  // keychain and not in the object.
  Vault restarted_vault{std::make_unique<Keychain>(config::kIdentifier)};
  SyncVault restarted{loop, restarted_vault};
  EXPECT_EQ(restarted.get("github.token"), "ghp_secret");
  ASSERT_EQ(restarted.remove("github.token"), std::nullopt);
  EXPECT_EQ(shell("secret-tool lookup service dev.tessary.desktop account vault"),
            R"({"accounts.active":"a1"})");
}

TEST(RealKeychain, AnItemStoredByAnotherToolIsReadAndUpdatedInPlace) {
  PrivateBus bus;
  bus.start_keyring();
  // The item is created beforehand by secret-tool, with its own label, holding {"a":"1"}.
  shell(R"(printf '%s' '{"a":"1"}' | secret-tool store --label=x service dev.tessary.desktop account vault)");

  MainLoop loop;
  Vault keychain_vault{std::make_unique<Keychain>(config::kIdentifier)};
  SyncVault vault{loop, keychain_vault};
  EXPECT_EQ(vault.get("a"), "1");
  ASSERT_EQ(vault.set("b", "2"), std::nullopt);

  // Counts "secret = " in the search output, moving one character past each hit; a count of one
  // means the existing item was updated rather than a second one added.
  std::string items = shell("secret-tool search --all service dev.tessary.desktop account vault 2>&1");
  std::size_t count = 0;
  for (std::size_t at = 0; (at = items.find("secret = ", at)) != std::string::npos; ++at) ++count;
  EXPECT_EQ(count, 1u) << items;
  Vault again_vault{std::make_unique<Keychain>(config::kIdentifier)};
  SyncVault again{loop, again_vault};
  EXPECT_EQ(again.get("b"), "2");
}

TEST(MissingKeychain, ReadsAreEmptyAndWritesExplainWhy) {
  // Without a keychain a read gives nullopt, not an error, while a write returns an explanation
  // that names the missing service.
  PrivateBus bus;  // nothing owns org.freedesktop.secrets here
  MainLoop loop;
  Vault keychain_vault{std::make_unique<Keychain>(config::kIdentifier)};
  SyncVault vault{loop, keychain_vault};
  EXPECT_EQ(vault.get("a"), std::nullopt);
  auto error = vault.set("a", "1");
  ASSERT_TRUE(error);
  EXPECT_THAT(*error, HasSubstr("Tessary could not open its keychain item, so nothing can be saved ("));
  EXPECT_THAT(*error, HasSubstr("org.freedesktop.secrets"));
}

TEST(SilentKeychain, AKeychainThatNeverAnswersCountsAsFailedWithinTheDeadline) {
  PrivateBus bus;
  // Owns the Secret Service's name and swallows every call without an answer.
  GDBusConnection* silent = g_dbus_connection_new_for_address_sync(
      getenv("DBUS_SESSION_BUS_ADDRESS"),
      static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                        G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
      nullptr, nullptr, nullptr);
  ASSERT_TRUE(silent);
  // For an incoming method call the filter unrefs the message and returns nullptr, which drops it
  // without a reply; every other message passes through unchanged.
  g_dbus_connection_add_filter(
      silent,
      [](GDBusConnection*, GDBusMessage* message, gboolean incoming, gpointer) -> GDBusMessage* {
        if (incoming && g_dbus_message_get_message_type(message) == G_DBUS_MESSAGE_TYPE_METHOD_CALL) {
          g_object_unref(message);
          return nullptr;
        }
        return message;
      },
      nullptr, nullptr);
  g_bus_own_name_on_connection(silent, "org.freedesktop.secrets", G_BUS_NAME_OWNER_FLAGS_NONE, nullptr,
                               nullptr, nullptr, nullptr);
  // Waits until the name is owned, so the vault's calls go to the silent connection.
  ASSERT_TRUE(bus.wait_for_name("org.freedesktop.secrets"));

  MainLoop loop;
  // The second argument gives the vault a 700 ms deadline, much shorter than D-Bus's own 25 s
  // timeout.
  Vault keychain_vault{std::make_unique<Keychain>(config::kIdentifier), std::chrono::milliseconds(700)};
  SyncVault vault{loop, keychain_vault};
  // The read still ends within the deadline, as nullopt.
  EXPECT_EQ(vault.get("a"), std::nullopt);
  auto error = vault.set("a", "1");
  ASSERT_TRUE(error);
  // Only our own deadline says this; D-Bus's would say "Timeout was reached" after 25 s.
  EXPECT_THAT(*error, HasSubstr("did not answer"));
  g_object_unref(silent);
}

}  // namespace
}  // namespace tessary
