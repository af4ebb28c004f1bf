/*
 * Turns the page's JSON arguments into OpenOptions and shows a GTK native file chooser built from
 * them, reporting the choice asynchronously. parse_options checks each value's type and throws
 * std::invalid_argument with a user-facing message on a bad one. open configures the chooser,
 * attaches a heap Pending record to its response signal and returns at once. on_response takes
 * ownership of that record, collects the chosen filenames, drops the chooser reference and then
 * calls done with null, one path or an array.
 */
#include "dialog.hpp"

#include <filesystem>
#include <memory>
#include <stdexcept>

#include "gobject.hpp"

namespace tessary::dialog {

OpenOptions parse_options(const nlohmann::json& args) {
  OpenOptions options;
  // Absent and null keys both mean false; any other non-boolean value is rejected, not coerced.
  auto flag = [&](const char* key) {
    if (!args.contains(key) || args[key].is_null()) return false;
    if (!args[key].is_boolean())
      throw std::invalid_argument(std::string("\"") + key + "\" must be true or false.");
    return args[key].get<bool>();
  };
  // Absent or null gives an empty string, which open treats as "use the default title" or "no
  // start location".
  auto text = [&](const char* key) {
    if (!args.contains(key) || args[key].is_null()) return std::string();
    if (!args[key].is_string()) throw std::invalid_argument(std::string("\"") + key + "\" must be text.");
    return args[key].get<std::string>();
  };
  options.directory = flag("directory");
  options.multiple = flag("multiple");
  options.title = text("title");
  options.default_path = text("defaultPath");
  if (args.contains("filters") && !args["filters"].is_null()) {
    if (!args["filters"].is_array()) throw std::invalid_argument("\"filters\" must be a list.");
    for (const auto& f : args["filters"]) {
      Filter filter;
      // value() with a null default lets a missing name or extensions fail the same type check as
      // a wrong type, under one message.
      if (!f.is_object() || !f.value("name", nlohmann::json()).is_string() ||
          !f.value("extensions", nlohmann::json()).is_array()) {
        throw std::invalid_argument("Each filter needs a name and a list of extensions.");
      }
      filter.name = f["name"];
      for (const auto& ext : f["extensions"]) {
        if (!ext.is_string()) throw std::invalid_argument("Extensions must be text.");
        std::string e = ext;
        // One leading dot is dropped, so ".PNG" and "PNG" give the same pattern; "..x" still keeps
        // one dot.
        if (e.starts_with('.')) e.erase(0, 1);
        filter.extensions.push_back(e);
      }
      options.filters.push_back(std::move(filter));
    }
  }
  return options;
}

namespace {

// Each ASCII letter becomes a bracket pair of its lower and upper case and other characters pass
// through: "tar.gz" gives "*.[tT][aA][rR].[gG][zZ]".
std::string case_insensitive_glob(const std::string& extension) {
  std::string glob = "*.";
  for (char c : extension) {
    if (g_ascii_isalpha(c)) {
      glob += '[';
      glob += g_ascii_tolower(c);
      glob += g_ascii_toupper(c);
      glob += ']';
    } else {
      glob += c;
    }
  }
  return glob;
}

// Lives on the heap from open until on_response takes it; it carries the chooser reference that
// on_response releases.
struct Pending {
  GtkFileChooserNative* chooser;
  bool multiple;
  std::function<void(nlohmann::json)> done;
};

void on_response(GtkNativeDialog* native, gint response, gpointer data) {
  // Owning the record here frees it when the handler returns, whatever the response.
  std::unique_ptr<Pending> pending(static_cast<Pending*>(data));
  // Null stays the result for any response other than accept, and for an accept with no filenames
  // in single mode.
  nlohmann::json result = nullptr;
  if (response == GTK_RESPONSE_ACCEPT) {
    GSList* files = gtk_file_chooser_get_filenames(GTK_FILE_CHOOSER(native));
    nlohmann::json paths = nlohmann::json::array();
    for (GSList* it = files; it; it = it->next) paths.push_back(static_cast<const char*>(it->data));
    g_slist_free_full(files, g_free);
    // In multiple mode an empty array can come back; in single mode only the first path is kept.
    if (pending->multiple) {
      result = paths;
    } else if (!paths.empty()) {
      result = paths[0];
    }
  }
  // The reference from gtk_file_chooser_native_new is dropped before done runs.
  g_object_unref(pending->chooser);
  pending->done(std::move(result));
}

}  // namespace

void open(GtkWindow* parent, const OpenOptions& options, std::function<void(nlohmann::json)> done) {
  auto action = options.directory ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER : GTK_FILE_CHOOSER_ACTION_OPEN;
  std::string title =
      options.title.empty() ? (options.directory ? "Choose a folder" : "Choose a file") : options.title;
  GtkFileChooserNative* chooser =
      gtk_file_chooser_native_new(title.c_str(), parent, action, nullptr, nullptr);
  GtkFileChooser* files = GTK_FILE_CHOOSER(chooser);
  gtk_file_chooser_set_select_multiple(files, options.multiple);
  gtk_file_chooser_set_local_only(files, TRUE);
  for (const auto& f : options.filters) {
    GtkFileFilter* filter = gtk_file_filter_new();
    gtk_file_filter_set_name(filter, f.name.c_str());
    for (const auto& ext : f.extensions) {
      // "*" is added as is so it matches every name, including ones without a dot; other
      // extensions go through the case-insensitive glob.
      gtk_file_filter_add_pattern(filter, ext == "*" ? "*" : case_insensitive_glob(ext).c_str());
    }
    gtk_file_chooser_add_filter(files, filter);  // takes the floating reference
  }
  // The error_code overloads keep a missing or unreadable path from throwing; a path that is
  // neither a directory nor an existing file is ignored.
  if (!options.default_path.empty()) {
    std::error_code ec;
    std::filesystem::path start(options.default_path);
    if (std::filesystem::is_directory(start, ec)) {
      gtk_file_chooser_set_current_folder(files, start.c_str());
    } else if (std::filesystem::exists(start, ec)) {
      gtk_file_chooser_set_filename(files, start.c_str());
    }
  }
  gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(chooser), TRUE);
  // done moves into the heap record; open returns before the user answers.
  auto* pending = new Pending{chooser, options.multiple, std::move(done)};
  g_signal_connect(chooser, "response", G_CALLBACK(on_response), pending);
  gtk_native_dialog_show(GTK_NATIVE_DIALOG(chooser));
}

}  // namespace tessary::dialog
