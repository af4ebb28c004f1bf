// Small owners for GLib, GObject and JavaScriptCore references, so that nothing leaks on an early return.
#pragma once

#include <glib-object.h>

#include <memory>
#include <string>

namespace tessary {

struct GObjectUnref {
  void operator()(gpointer object) const {
    if (object) g_object_unref(object);
  }
};

// Owns one reference of a GObject-derived instance.
template <typename T>
using GObjectPtr = std::unique_ptr<T, GObjectUnref>;

// Takes a reference the caller already owns ("transfer full").
template <typename T>
GObjectPtr<T> adopt(T* object) {
  return GObjectPtr<T>(object);
}

// Adds a reference to an object the caller only borrows ("transfer none").
template <typename T>
GObjectPtr<T> retain(T* object) {
  return GObjectPtr<T>(object ? static_cast<T*>(g_object_ref(object)) : nullptr);
}

struct GFreeDeleter {
  void operator()(gpointer memory) const { g_free(memory); }
};
using GCharPtr = std::unique_ptr<gchar, GFreeDeleter>;

struct GErrorDeleter {
  void operator()(GError* error) const {
    if (error) g_error_free(error);
  }
};
using GErrorPtr = std::unique_ptr<GError, GErrorDeleter>;

// Collects a GError from a C call: `call(..., err.out())`.
class ErrorSlot {
 public:
  GError** out() { return &raw_; }
  explicit operator bool() const { return raw_ != nullptr; }
  std::string message() const { return raw_ ? raw_->message : ""; }
  ~ErrorSlot() {
    if (raw_) g_error_free(raw_);
  }

 private:
  GError* raw_ = nullptr;
};

inline std::string take_string(gchar* text) {
  GCharPtr owned(text);
  return owned ? std::string(owned.get()) : std::string();
}

}  // namespace tessary
