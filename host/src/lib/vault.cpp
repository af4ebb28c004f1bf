/*
 * Keeps every secret as one JSON object in a Store, loads it on the first call and answers later
 * calls from the map in memory. Public calls pass through enqueue, which runs one operation at a
 * time; each operation must call finish() to start the next. Each store read or write runs under
 * guarded, which races the store's answer against a GLib timeout on the thread-default main
 * context; whichever arrives first settles the Call and the other is ignored. A failed load, by
 * error, deadline or unreadable text, leaves the vault Failed for the rest of its life: gets then
 * answer nothing and changes answer the error text.
 */
#include "vault.hpp"

#include <nlohmann/json.hpp>

#include "gobject.hpp"
#include "log.hpp"

namespace tessary {

namespace vault {

std::string serialise(const std::map<std::string, std::string>& secrets) {
  nlohmann::json object = nlohmann::json::object();
  for (const auto& [name, value] : secrets) object[name] = value;
  // Compact output; invalid UTF-8 is replaced instead of throwing, so serialising never fails and
  // the replaced text is what gets stored.
  return object.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

namespace {

// The item must be one JSON object whose values are all strings: {"a":1} fails on "a" and nothing
// of it is kept.
std::variant<std::map<std::string, std::string>, std::string> parse(const std::string& text) {
  nlohmann::json object;
  try {
    object = nlohmann::json::parse(text);
  } catch (const nlohmann::json::parse_error& e) {
    return std::string(e.what());
  }
  if (!object.is_object()) return std::string("the item does not hold a JSON object");
  std::map<std::string, std::string> secrets;
  for (const auto& [name, value] : object.items()) {
    if (!value.is_string()) return "the value of \"" + name + "\" is not text";
    secrets[name] = value.get<std::string>();
  }
  return secrets;
}

}  // namespace
}  // namespace vault

// One store call in flight: whichever comes first, the store's answer or the deadline, settles it.
struct Vault::Call {
  // Handed to the store so it can give up; cancelled on the deadline and on the vault's
  // destruction.
  GObjectPtr<GCancellable> cancel = adopt(g_cancellable_new());
  GSource* timer = nullptr;
  bool settled = false;
  std::function<void()> on_deadline;

  // Ends the call without an answer from the store: a later one is ignored.
  void settle() {
    settled = true;
    // Destroying the source stops a pending timeout; the unref drops the reference
    // g_timeout_source_new returned.
    if (timer) {
      g_source_destroy(timer);
      g_source_unref(timer);
      timer = nullptr;
    }
  }
};

Vault::Vault(std::unique_ptr<Store> store, std::chrono::milliseconds deadline)
    : store_(std::move(store)), deadline_(deadline) {}

Vault::~Vault() {
  if (current_) {
    // Settling makes any late store answer return early; cancelling asks the store to stop.
    current_->settle();
    current_->on_deadline = nullptr;  // it holds the call itself
    g_cancellable_cancel(current_->cancel.get());
  }
}

std::string Vault::deadline_text() const {
  // Rounds to the nearest tenth of a second: 5000 ms gives 50 tenths and "5", 1250 ms gives 13 and
  // "1.3".
  auto tenths = (deadline_.count() + 50) / 100;
  std::string amount = std::to_string(tenths / 10);
  if (tenths % 10 != 0) amount += "." + std::to_string(tenths % 10);
  return "the keychain did not answer within " + amount + " seconds";
}

template <typename Result>
void Vault::guarded(std::function<void(GCancellable*, std::function<void(Result)>)> start,
                    std::function<void(std::optional<Result>)> answer) {
  auto call = std::make_shared<Call>();
  // Remembered so the destructor can settle and cancel the call still in flight.
  current_ = call;
  // Holding `call` inside the call's own member forms a cycle that keeps it alive until one of the
  // two paths clears on_deadline.
  call->on_deadline = [this, call, answer] {
    call->settle();
    g_cancellable_cancel(call->cancel.get());
    current_.reset();
    answer(std::nullopt);
  };
  call->timer = g_timeout_source_new(static_cast<guint>(deadline_.count()));
  g_source_set_callback(
      call->timer,
      [](gpointer data) -> gboolean {
        // The call is kept by its answer routine until then; this only borrows it.
        auto* expired = static_cast<Call*>(data);
        // Moved to a local first, which breaks the cycle while keeping the routine and its
        // captures alive until it returns.
        auto on_deadline = std::move(expired->on_deadline);
        on_deadline();
        return G_SOURCE_REMOVE;
      },
      call.get(), nullptr);
  // Attached to the thread-default context, so the deadline fires on the loop of the thread that
  // started the call.
  g_source_attach(call->timer, g_main_context_get_thread_default());
  // The store may answer before start returns; the timer is then destroyed at once.
  start(call->cancel.get(), [this, call, answer](Result result) {
    // An answer after the deadline has already been reported as a failure, so it is dropped.
    if (call->settled) return;
    call->settle();
    call->on_deadline = nullptr;
    current_.reset();
    answer(std::move(result));
  });
}

void Vault::enqueue(std::function<void()> operation) {
  waiting_.push_back(std::move(operation));
  // When idle, finish() starts this operation at once; otherwise the running one's finish()
  // reaches it later.
  if (!busy_) finish();
}

void Vault::finish() {
  busy_ = false;
  if (waiting_.empty()) return;
  busy_ = true;
  // Popped before running, because next() may finish synchronously and re-enter finish() for the
  // following operation.
  auto next = std::move(waiting_.front());
  waiting_.pop_front();
  next();
}

void Vault::open(std::function<void(Opened)> then) {
  auto opened = [this, then] {
    if (auto* failed = std::get_if<vault::Failed>(&state_)) {
      return then("Tessary could not open its keychain item, so nothing can be saved (" + failed->message +
                  "). Restart Tessary and choose Always Allow.");
    }
    then(&std::get<vault::Loaded>(state_).secrets);
  };
  // Only the first call reaches the store; after that, Loaded and Failed are answered at once.
  if (!std::holds_alternative<vault::NotLoaded>(state_)) return opened();

  guarded<Store::ReadResult>(
      [this](GCancellable* cancel, Store::ReadDone done) { store_->read(cancel, std::move(done)); },
      [this, opened](std::optional<Store::ReadResult> read) {
        // No result means the deadline passed first.
        if (!read) {
          state_ = vault::Failed{deadline_text()};
        } else if (auto* error = std::get_if<Store::Error>(&*read)) {
          state_ = vault::Failed{error->message};
        } else if (std::holds_alternative<Store::Nothing>(*read)) {
          // No item yet is an empty vault, so the first change creates the item.
          state_ = vault::Loaded{};
        } else {
          auto parsed = vault::parse(std::get<Store::Text>(*read).value);
          if (auto* secrets = std::get_if<std::map<std::string, std::string>>(&parsed)) {
            state_ = vault::Loaded{std::move(*secrets)};
          } else {
            state_ = vault::Failed{"the stored item is not readable (" + std::get<std::string>(parsed) + ")"};
          }
        }
        // Only the load can fail the vault, and it happens once per process, so this warning does too.
        if (auto* failed = std::get_if<vault::Failed>(&state_)) {
          log::vault()->warn("keychain not available, running without stored sign-ins: {}", failed->message);
        }
        opened();
      });
}

// The edit works on a copy; the cached map is replaced only after the store accepts the new text.
void Vault::change(std::function<bool(std::map<std::string, std::string>&)> edit, ChangeDone done) {
  enqueue([this, edit = std::move(edit), done = std::move(done)] {
    open([this, edit, done](Opened opened) {
      if (auto* error = std::get_if<std::string>(&opened)) {
        done(*error);
        return finish();
      }
      auto next = *std::get<std::map<std::string, std::string>*>(opened);
      if (!edit(next)) {
        // An edit that changes nothing succeeds without touching the store.
        done(std::nullopt);
        return finish();
      }
      // The keychain first, the cache after: memory and keychain stay equal after every command.
      std::string text = vault::serialise(next);
      guarded<std::optional<std::string>>(
          [this, text](GCancellable* cancel, Store::WriteDone written) {
            store_->write(text, cancel, std::move(written));
          },
          [this, next = std::move(next), done](std::optional<std::optional<std::string>> written) mutable {
            // A missing result means the deadline; otherwise the store's own error, if any, is
            // passed on.
            std::optional<std::string> error = written ? *written : deadline_text();
            if (!error) std::get<vault::Loaded>(state_).secrets = std::move(next);
            done(error);
            finish();
          });
    });
  });
}

// An absent name and a failed vault both answer nothing.
void Vault::get(std::string name, ValueDone done) {
  enqueue([this, name = std::move(name), done = std::move(done)] {
    open([this, name, done](Opened opened) {
      std::optional<std::string> value;
      if (auto* secrets = std::get_if<std::map<std::string, std::string>*>(&opened)) {
        if (auto it = (*secrets)->find(name); it != (*secrets)->end()) value = it->second;
      }
      done(std::move(value));
      finish();
    });
  });
}

void Vault::set(std::string name, std::string value, ChangeDone done) {
  change(
      [name = std::move(name), value = std::move(value)](std::map<std::string, std::string>& secrets) {
        // Setting the value a name already has returns false, so nothing is written.
        if (auto it = secrets.find(name); it != secrets.end() && it->second == value) return false;
        secrets[name] = value;
        return true;
      },
      std::move(done));
}

void Vault::remove(std::string name, ChangeDone done) {
  // Removing a name that is absent erases nothing, so nothing is written.
  change([name = std::move(name)](
             std::map<std::string, std::string>& secrets) { return secrets.erase(name) > 0; },
         std::move(done));
}

}  // namespace tessary
