#include "keychain.hpp"

#include <libsecret/secret.h>

#include <condition_variable>
#include <mutex>
#include <thread>

#include "gobject.hpp"

namespace tessary {
namespace {

// The generic schema; items stored by other tools (secret-tool) carry no schema name, so it is not matched.
const SecretSchema* schema() {
  static const SecretSchema generic = {
      "org.freedesktop.Secret.Generic",
      SECRET_SCHEMA_DONT_MATCH_NAME,
      {
          {"service", SECRET_SCHEMA_ATTRIBUTE_STRING},
          {"account", SECRET_SCHEMA_ATTRIBUTE_STRING},
          {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING},
      },
      0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};
  return &generic;
}

// Cancels a keychain call that takes longer than its deadline.
class Deadline {
 public:
  explicit Deadline(std::chrono::milliseconds limit) : cancellable_(adopt(g_cancellable_new())) {
    watcher_ = std::thread([this, limit, cancellable = retain(cancellable_.get())] {
      std::unique_lock lock(lock_);
      if (!done_changed_.wait_for(lock, limit, [this] { return done_; })) {
        expired_ = true;
        g_cancellable_cancel(cancellable.get());
      }
    });
  }
  ~Deadline() {
    {
      std::lock_guard lock(lock_);
      done_ = true;
    }
    done_changed_.notify_all();
    watcher_.join();
  }
  GCancellable* cancellable() const { return cancellable_.get(); }
  bool expired() {
    std::lock_guard lock(lock_);
    return expired_;
  }

 private:
  GObjectPtr<GCancellable> cancellable_;
  std::mutex lock_;
  std::condition_variable done_changed_;
  bool done_ = false;
  bool expired_ = false;
  std::thread watcher_;
};

std::string describe(Deadline& deadline, std::chrono::milliseconds limit, const std::string& message) {
  if (deadline.expired()) {
    return "the keychain did not answer within " + std::to_string(limit.count() / 1000) + " seconds";
  }
  return message;
}

}  // namespace

Store::ReadResult Keychain::read() {
  Deadline deadline(deadline_);
  ErrorSlot error;
  gchar* secret = secret_password_lookup_sync(schema(), deadline.cancellable(), error.out(), "service",
                                              service_.c_str(), "account", account_.c_str(), nullptr);
  if (error) return Error{describe(deadline, deadline_, error.message())};
  if (!secret) return Nothing{};
  std::string text(secret);
  secret_password_free(secret);
  return Text{std::move(text)};
}

std::optional<std::string> Keychain::write(const std::string& text) {
  Deadline deadline(deadline_);
  ErrorSlot error;
  auto fail = [&](const char* fallback) { return describe(deadline, deadline_, error ? error.message() : fallback); };

  // An item that is already there (also one made by another tool, without our schema name) is updated in
  // place, so that there is never a second item to be read instead.
  auto service = adopt(secret_service_get_sync(SECRET_SERVICE_NONE, deadline.cancellable(), error.out()));
  if (!service) return fail("the keychain is not available");
  GHashTable* attributes = g_hash_table_new(g_str_hash, g_str_equal);
  g_hash_table_insert(attributes, const_cast<char*>("service"), const_cast<char*>(service_.c_str()));
  g_hash_table_insert(attributes, const_cast<char*>("account"), const_cast<char*>(account_.c_str()));
  GList* items = secret_service_search_sync(service.get(), schema(), attributes, SECRET_SEARCH_ALL,
                                            deadline.cancellable(), error.out());
  g_hash_table_unref(attributes);
  if (error) return fail("");

  bool updated = false;
  if (items) {
    SecretValue* value = secret_value_new(text.c_str(), -1, "text/plain");
    updated = true;
    for (GList* it = items; it && !error; it = it->next) {
      updated = secret_item_set_secret_sync(SECRET_ITEM(it->data), value, deadline.cancellable(), error.out()) &&
                updated;
    }
    secret_value_unref(value);
    g_list_free_full(items, g_object_unref);
    if (!updated || error) return fail("the keychain refused the change");
    return std::nullopt;
  }

  std::string label = "Tessary (" + service_ + ")";
  gboolean stored = secret_password_store_sync(schema(), SECRET_COLLECTION_DEFAULT, label.c_str(), text.c_str(),
                                               deadline.cancellable(), error.out(), "service", service_.c_str(),
                                               "account", account_.c_str(), nullptr);
  if (!stored || error) return fail("the keychain refused the change");
  return std::nullopt;
}

}  // namespace tessary
