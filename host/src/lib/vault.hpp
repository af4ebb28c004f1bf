// The secret vault: every secret of the application as one JSON object in a single keychain item, read
// once, answered from memory, and rewritten whole on every change.
//
// Everything happens on the main loop: the keychain is asked asynchronously and answers through callbacks, so
// a slow or silent keychain never holds the window. Calls are served one at a time in the order they came,
// so that a read never overtakes the write before it and memory and keychain stay equal after every call.
#pragma once

#include <gio/gio.h>

#include <chrono>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <variant>

namespace tessary {

// Where the vault keeps its text. Both calls answer exactly once through `done`, on the main loop of the
// thread that called them (possibly before they return). When `cancel` fires they should give up soon; their
// answer is then ignored. A store must not touch itself from an answer that comes after its destruction.
class Store {
 public:
  struct Text {
    std::string value;
  };
  struct Nothing {};
  struct Error {
    std::string message;
  };
  // The text, nothing when there is no item yet, or an error.
  using ReadResult = std::variant<Text, Nothing, Error>;
  using ReadDone = std::function<void(ReadResult)>;
  // Nothing on success, else the error text.
  using WriteDone = std::function<void(std::optional<std::string>)>;

  virtual ~Store() = default;
  virtual void read(GCancellable* cancel, ReadDone done) = 0;
  // Replaces the stored text.
  virtual void write(const std::string& text, GCancellable* cancel, WriteDone done) = 0;
};

namespace vault {

struct NotLoaded {};
struct Loaded {
  std::map<std::string, std::string> secrets;
};
struct Failed {
  std::string message;
};
using State = std::variant<NotLoaded, Loaded, Failed>;

// The stored form: compact JSON, names in ascending byte order, every value a string.
std::string serialise(const std::map<std::string, std::string>& secrets);

}  // namespace vault

class Vault {
 public:
  // The value, or nothing when the name is absent or the keychain could not be opened.
  using ValueDone = std::function<void(std::optional<std::string>)>;
  // Nothing on success, else the error text.
  using ChangeDone = std::function<void(std::optional<std::string>)>;

  // A keychain that does not answer within the deadline counts as failed, so that a hung service costs the
  // user one slow answer at most, never a frozen window.
  explicit Vault(std::unique_ptr<Store> store, std::chrono::milliseconds deadline = std::chrono::seconds(5));
  ~Vault();
  Vault(const Vault&) = delete;
  Vault& operator=(const Vault&) = delete;

  void get(std::string name, ValueDone done);
  void set(std::string name, std::string value, ChangeDone done);
  void remove(std::string name, ChangeDone done);

 private:
  struct Call;
  using Opened = std::variant<std::map<std::string, std::string>*, std::string>;

  // Runs `operation` once every earlier one has finished; the operation calls finish() when it is done.
  void enqueue(std::function<void()> operation);
  void finish();
  // Loads the item on first use, then gives the map, or the error text when the vault failed.
  void open(std::function<void(Opened)> then);
  void change(std::function<bool(std::map<std::string, std::string>&)> edit, ChangeDone done);
  // One store call under the deadline: `start` gets the cancellable and the store's answer routine.
  template <typename Result>
  void guarded(std::function<void(GCancellable*, std::function<void(Result)>)> start,
               std::function<void(std::optional<Result>)> answer);
  std::string deadline_text() const;

  std::unique_ptr<Store> store_;
  std::chrono::milliseconds deadline_;
  vault::State state_ = vault::NotLoaded{};
  std::deque<std::function<void()>> waiting_;
  bool busy_ = false;
  std::shared_ptr<Call> current_;  // the store call in flight, if any
};

}  // namespace tessary
