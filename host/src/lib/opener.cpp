/*
 * Checks web, e-mail and telephone addresses before handing them to the desktop's default handler,
 * and shows files in the file manager. open_address first runs refuse, which parses the address
 * with GLib, keeps only the schemes in kSchemes and requires a non-empty host for http and https,
 * and only then calls launch. reveal refuses a path that is not absolute or does not exist, then
 * hands a heap Reveal through two asynchronous GLib steps: on_bus gets the session bus and
 * on_shown reads the ShowItems reply. A failure at either step falls back to open_folder, and on
 * every path `done` runs exactly once.
 */
#include "opener.hpp"

#include <gio/gio.h>

#include <algorithm>
#include <array>
#include <filesystem>
#include <memory>
#include <string_view>

#include "gobject.hpp"

namespace tessary::opener {
namespace {

// Compared only after the scheme has been lowered, so an upper-case "HTTP" is accepted as http.
constexpr std::array<std::string_view, 4> kSchemes{"http", "https", "mailto", "tel"};

std::optional<std::string> launch(const std::string& uri) {
  ErrorSlot error;
  if (!g_app_info_launch_default_for_uri(uri.c_str(), nullptr, error.out())) {
    // GLib can fail without setting an error, so the fallback text names the uri rather than
    // returning an empty message.
    return error ? error.message() : "no application opens " + uri;
  }
  return std::nullopt;
}

}  // namespace

std::optional<std::string> refuse(const std::string& address) {
  ErrorSlot error;
  GUri* uri = g_uri_parse(address.c_str(), G_URI_FLAGS_NONE, error.out());
  if (!uri) return "\"" + address + "\" is not a valid address.";
  std::string scheme = g_uri_get_scheme(uri);
  bool needs_host = scheme == "http" || scheme == "https";
  const char* host = g_uri_get_host(uri);
  bool has_host = host && *host;
  // The scheme and the host test are copied out first, because `host` points into `uri` and is not
  // valid after this unref.
  g_uri_unref(uri);
  for (char& c : scheme) c = static_cast<char>(g_ascii_tolower(c));
  if (std::find(kSchemes.begin(), kSchemes.end(), scheme) == kSchemes.end()) {
    return "Tessary only opens web, e-mail and telephone addresses, not " + scheme + ": addresses.";
  }
  // Tested after the scheme list, so an address with an unlisted scheme gets the scheme message
  // even when it also has no host.
  if (needs_host && !has_host) return "\"" + address + "\" is not a valid address.";
  return std::nullopt;
}

std::optional<std::string> open_address(const std::string& address) {
  // A refused address never reaches the launcher; refuse's reason is returned unchanged.
  if (auto why = refuse(address)) return why;
  return launch(address);
}

namespace {

// One reveal under way: the file manager is asked over the session bus without waiting for it on the main
// loop, and the folder is opened instead when it cannot select the file.
struct Reveal {
  // Kept for the fallback, which opens this path if it is a folder and otherwise its parent
  // folder.
  std::filesystem::path file;
  std::string uri;
  RevealDone done;

  void open_folder() {
    std::error_code ec;
    // Because `ec` absorbs errors, a path that is_directory cannot read is treated as a file, and
    // its parent folder is opened.
    auto folder = std::filesystem::is_directory(file, ec) ? file : file.parent_path();
    std::string folder_uri = take_string(g_filename_to_uri(folder.c_str(), nullptr, nullptr));
    if (auto failure = launch(folder_uri)) return done("The file manager could not be opened: " + *failure);
    done(std::nullopt);
  }

  static void on_shown(GObject* source, GAsyncResult* result, gpointer data) {
    // Takes back ownership of the Reveal that on_bus released, so it is freed when this callback
    // returns.
    std::unique_ptr<Reveal> reveal(static_cast<Reveal*>(data));
    GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, nullptr);
    if (!reply) return reveal->open_folder();  // no file manager that can select a file
    g_variant_unref(reply);
    reveal->done(std::nullopt);
  }

  static void on_bus(GObject*, GAsyncResult* result, gpointer data) {
    std::unique_ptr<Reveal> reveal(static_cast<Reveal*>(data));
    auto bus = adopt(g_bus_get_finish(result, nullptr));
    if (!bus) return reveal->open_folder();
    // ShowItems takes an array of URIs and a startup id; the `^as` format needs a null-terminated
    // list, and the startup id is sent empty.
    const gchar* items[] = {reveal->uri.c_str(), nullptr};
    // The call times out after 3000 ms; ownership of the Reveal passes to on_shown, which becomes
    // the only place it is freed.
    g_dbus_connection_call(bus.get(), "org.freedesktop.FileManager1", "/org/freedesktop/FileManager1",
                           "org.freedesktop.FileManager1", "ShowItems", g_variant_new("(^ass)", items, ""),
                           nullptr, G_DBUS_CALL_FLAGS_NONE, 3000, nullptr, on_shown, reveal.release());
  }
};

}  // namespace

void reveal(const std::string& path, RevealDone done) {
  std::error_code ec;
  std::filesystem::path file(path);
  // On this path `done` runs synchronously, before reveal returns, and nothing asynchronous is
  // started.
  if (!file.is_absolute() || !std::filesystem::exists(file, ec))
    return done("There is no file at " + path + ".");
  auto reveal = std::make_unique<Reveal>();
  reveal->uri = take_string(g_filename_to_uri(file.c_str(), nullptr, nullptr));
  reveal->file = std::move(file);
  reveal->done = std::move(done);
  // The released Reveal is owned by on_bus from here on, which takes it back when the bus lookup
  // completes.
  g_bus_get(G_BUS_TYPE_SESSION, nullptr, Reveal::on_bus, reveal.release());
}

}  // namespace tessary::opener
