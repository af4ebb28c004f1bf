#include "keychain.hpp"

#include <libsecret/secret.h>

#include <vector>

#include "gobject.hpp"

namespace tessary {
namespace {

// The generic schema; items stored by other tools (secret-tool) carry no schema name, so it is not matched.
const SecretSchema* schema() {
  static const SecretSchema generic = {"org.freedesktop.Secret.Generic",
                                       SECRET_SCHEMA_DONT_MATCH_NAME,
                                       {
                                           {"service", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                           {"account", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                           {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING},
                                       },
                                       0,
                                       nullptr,
                                       nullptr,
                                       nullptr,
                                       nullptr,
                                       nullptr,
                                       nullptr,
                                       nullptr};
  return &generic;
}

struct SecretValueUnref {
  void operator()(SecretValue* value) const { secret_value_unref(value); }
};

// Everything one call needs travels with it, never the Keychain itself, so that an answer arriving after
// the store is gone touches nothing that went with it.
struct ReadJob {
  GObjectPtr<GCancellable> cancel;
  Store::ReadDone done;
};

// A write walks several steps: find the service, look for the item, then update every match in place or
// store a new item.
struct WriteJob {
  std::string service;
  std::string account;
  std::string text;
  GObjectPtr<GCancellable> cancel;
  Store::WriteDone done;
  GObjectPtr<SecretService> secret_service;
  std::vector<GObjectPtr<SecretItem>> items;
  std::size_t next_item = 0;
  std::unique_ptr<SecretValue, SecretValueUnref> value;

  void fail(ErrorSlot& error, const char* fallback) { done(error ? error.message() : std::string(fallback)); }
};

// Hands a job to a C callback and takes it back there.
template <typename Job>
gpointer hand_over(std::unique_ptr<Job> job) {
  return job.release();
}
template <typename Job>
std::unique_ptr<Job> take_back(gpointer data) {
  return std::unique_ptr<Job>(static_cast<Job*>(data));
}

void set_next_item(std::unique_ptr<WriteJob> job);
void store_new_item(std::unique_ptr<WriteJob> job);

void on_item_set(GObject* source, GAsyncResult* result, gpointer data) {
  auto job = take_back<WriteJob>(data);
  ErrorSlot error;
  if (!secret_item_set_secret_finish(SECRET_ITEM(source), result, error.out())) {
    return job->fail(error, "the keychain refused the change");
  }
  set_next_item(std::move(job));
}

void set_next_item(std::unique_ptr<WriteJob> job) {
  if (job->next_item == job->items.size()) return job->done(std::nullopt);
  SecretItem* item = job->items[job->next_item++].get();
  GCancellable* cancel = job->cancel.get();
  SecretValue* value = job->value.get();
  secret_item_set_secret(item, value, cancel, on_item_set, hand_over(std::move(job)));
}

void on_stored(GObject*, GAsyncResult* result, gpointer data) {
  auto job = take_back<WriteJob>(data);
  ErrorSlot error;
  if (!secret_password_store_finish(result, error.out()) || error) {
    return job->fail(error, "the keychain refused the change");
  }
  job->done(std::nullopt);
}

void store_new_item(std::unique_ptr<WriteJob> job) {
  std::string label = "Tessary (" + job->service + ")";
  // The job, and so its strings, stays where it is while libsecret holds it; the texts are copied at once.
  WriteJob& fields = *job;
  secret_password_store(schema(), SECRET_COLLECTION_DEFAULT, label.c_str(), fields.text.c_str(),
                        fields.cancel.get(), on_stored, hand_over(std::move(job)), "service",
                        fields.service.c_str(), "account", fields.account.c_str(), nullptr);
}

void on_searched(GObject* source, GAsyncResult* result, gpointer data) {
  auto job = take_back<WriteJob>(data);
  ErrorSlot error;
  GList* found = secret_service_search_finish(SECRET_SERVICE(source), result, error.out());
  if (error) {
    g_list_free_full(found, g_object_unref);
    return job->fail(error, "");
  }
  for (GList* it = found; it; it = it->next) job->items.push_back(adopt(SECRET_ITEM(it->data)));
  g_list_free(found);
  // An item that is already there (also one made by another tool, without our schema name) is updated in
  // place, so that there is never a second item to be read instead.
  if (job->items.empty()) return store_new_item(std::move(job));
  job->value.reset(secret_value_new(job->text.c_str(), -1, "text/plain"));
  set_next_item(std::move(job));
}

void on_service(GObject*, GAsyncResult* result, gpointer data) {
  auto job = take_back<WriteJob>(data);
  ErrorSlot error;
  job->secret_service = adopt(secret_service_get_finish(result, error.out()));
  if (!job->secret_service) return job->fail(error, "the keychain is not available");

  GHashTable* attributes = g_hash_table_new(g_str_hash, g_str_equal);
  g_hash_table_insert(attributes, const_cast<char*>("service"), job->service.data());
  g_hash_table_insert(attributes, const_cast<char*>("account"), job->account.data());
  SecretService* service = job->secret_service.get();
  GCancellable* cancel = job->cancel.get();
  secret_service_search(service, schema(), attributes, SECRET_SEARCH_ALL, cancel, on_searched,
                        hand_over(std::move(job)));
  g_hash_table_unref(attributes);
}

}  // namespace

void Keychain::read(GCancellable* cancel, ReadDone done) {
  auto job = std::make_unique<ReadJob>(ReadJob{retain(cancel), std::move(done)});
  secret_password_lookup(
      schema(), cancel,
      [](GObject*, GAsyncResult* result, gpointer data) {
        auto job = take_back<ReadJob>(data);
        ErrorSlot error;
        gchar* secret = secret_password_lookup_finish(result, error.out());
        if (error) {
          secret_password_free(secret);
          return job->done(Error{error.message()});
        }
        // No item and no error: nothing stored yet (a locked collection looks the same).
        if (!secret) return job->done(Nothing{});
        std::string text(secret);
        secret_password_free(secret);
        job->done(Text{std::move(text)});
      },
      hand_over(std::move(job)), "service", service_.c_str(), "account", account_.c_str(), nullptr);
}

void Keychain::write(const std::string& text, GCancellable* cancel, WriteDone done) {
  auto job = std::make_unique<WriteJob>();
  job->service = service_;
  job->account = account_;
  job->text = text;
  job->cancel = retain(cancel);
  job->done = std::move(done);
  secret_service_get(SECRET_SERVICE_NONE, cancel, on_service, hand_over(std::move(job)));
}

}  // namespace tessary
