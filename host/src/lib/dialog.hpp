// File and folder pickers. No message, confirm or save dialogs: the client has its own.
#pragma once

#include <gtk/gtk.h>

#include <functional>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

namespace tessary::dialog {

struct Filter {
  std::string name;
  std::vector<std::string> extensions;  // without the dot; "*" for all
};

struct OpenOptions {
  bool directory = false;
  bool multiple = false;
  std::string title;
  std::vector<Filter> filters;
  std::string default_path;  // a folder to start in, or a file to preselect
};

// Reads the page's arguments; throws a text on bad ones.
OpenOptions parse_options(const nlohmann::json& args);

// Shows the picker and calls `done` with null when cancelled, one absolute path, or an array of them when
// several may be chosen.
void open(GtkWindow* parent, const OpenOptions& options, std::function<void(nlohmann::json)> done);

}  // namespace tessary::dialog
