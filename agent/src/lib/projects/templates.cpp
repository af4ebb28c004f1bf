#include "projects/templates.hpp"

#include <system_error>
#include <utility>

#include "http/api.hpp"

namespace tessary::agent {
namespace {

namespace fs = std::filesystem;

// The application's templates, in the order it offers them; made from templates/catalogue.json at build time.
constexpr std::pair<std::string_view, std::string_view> kTemplates[] = {
#include "template_catalogue.inc"
};

// Lower-case letters, digits and single inner hyphens: a folder name that cannot climb out of its folder.
bool is_template_id(std::string_view id) {
  if (id.empty() || id.size() > 64 || id.front() == '-' || id.back() == '-') return false;
  char previous = 0;
  for (const char c : id) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || (c == '-' && previous != '-');
    if (!ok) return false;
    previous = c;
  }
  return true;
}

// Names a template carries only from being worked on itself, wherever they are.
bool left_out_anywhere(const fs::path& name) {
  return name == "node_modules" || name == ".git" || name == "dist" || name == "xcuserdata";
}

// What an engine makes beside its project file when it opens or builds a template: caches, logs, build
// output. Only at the top, where the engines put them; deeper down these are ordinary folder names.
bool left_out_at_top(const fs::path& name) {
  static constexpr std::string_view kEngineOutput[] = {
      // Unity
      "Library",
      "Temp",
      "Logs",
      "UserSettings",
      "Obj",
      "Builds",
      // Unreal Engine
      "Intermediate",
      "Saved",
      "DerivedDataCache",
      "Binaries",
      // Xcode
      "DerivedData",
  };
  for (const std::string_view folder : kEngineOutput) {
    if (name == folder) return true;
  }
  return false;
}

void copy_tree(const fs::path& from, const fs::path& to, bool top) {
  fs::create_directory(to, from);
  for (const fs::directory_entry& entry : fs::directory_iterator(from)) {
    const fs::path name = entry.path().filename();
    const fs::file_status status = entry.symlink_status();
    if (left_out_anywhere(name) || (top && fs::is_directory(status) && left_out_at_top(name))) continue;
    const fs::path target = to / name;
    if (fs::is_symlink(status)) {
      fs::copy_symlink(entry.path(), target);
    } else if (fs::is_directory(status)) {
      copy_tree(entry.path(), target, false);
    } else if (fs::is_regular_file(status)) {
      fs::copy_file(entry.path(), target, fs::copy_options::none);
    }
    // Sockets, pipes and devices have no place in a project.
  }
}

}  // namespace

std::optional<std::string_view> template_label(std::string_view id) {
  for (const auto& [known, label] : kTemplates) {
    if (known == id) return label;
  }
  return std::nullopt;
}

fs::path find_template(const fs::path& templates_dir, std::string_view id) {
  const auto label = template_label(id);
  const std::string quoted = "\"" + std::string(id) + "\"";
  if (!is_template_id(id)) throw Error(ErrorKind::invalid, "There is no template " + quoted + ".");
  std::error_code error;
  if (templates_dir.empty() || !fs::is_directory(templates_dir, error)) {
    throw Error(ErrorKind::failed,
                "The templates of this installation of Tessary are missing" +
                    (templates_dir.empty() ? std::string() : " (" + templates_dir.string() + ")") +
                    "; install Tessary again.");
  }
  const fs::path folder = templates_dir / std::string(id);
  if (fs::is_directory(folder, error)) return folder;
  if (label) {
    throw Error(ErrorKind::unsupported,
                "The template \"" + std::string(*label) +
                    "\" is not available in this version of Tessary yet. Choose another template.");
  }
  throw Error(ErrorKind::invalid, "There is no template " + quoted + ".");
}

void copy_template(const fs::path& template_dir, const fs::path& target) {
  if (fs::exists(fs::symlink_status(target))) {
    throw fs::filesystem_error("the project folder exists already", target,
                               std::make_error_code(std::errc::file_exists));
  }
  copy_tree(template_dir, target, true);
}

fs::path templates_beside_executable() {
  std::error_code error;
  const fs::path exe = fs::read_symlink("/proc/self/exe", error);
  if (error) return {};
  return exe.parent_path() / "templates";
}

}  // namespace tessary::agent
