/*
 * Recognises and sanitises deep links and registers the program as the desktop's handler for its
 * schemes. register_schemes writes a desktop entry under the user data folder, skipping the write
 * when the file already matches. It then queues helper commands in a HelperRun, which runs them
 * one at a time on the main loop and reports one outcome through done.
 */
#include "deep_link.hpp"

#include <gio/gdesktopappinfo.h>
#include <gio/gio.h>

#include <algorithm>
#include <cctype>
#include <fstream>
#include <functional>
#include <memory>

#include "config.hpp"
#include "gobject.hpp"

namespace tessary::deep_link {
namespace {

std::string lower(std::string_view text) {
  std::string out(text);
  // The cast through unsigned char keeps tolower defined for bytes above 127.
  std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return std::tolower(c); });
  return out;
}

std::string desktop_id() {
  return std::string(config::kIdentifier) + ".desktop";
}

// Quotes an Exec argument the way desktop entries want it.
std::string exec_quote(const std::string& path) {
  bool plain = std::all_of(path.begin(), path.end(), [](unsigned char c) {
    return std::isalnum(c) || c == '/' || c == '.' || c == '-' || c == '_' || c == '+';
  });
  if (plain) return path;
  std::string out = "\"";
  for (char c : path) {
    if (c == '"' || c == '`' || c == '$' || c == '\\') out += '\\';
    if (c == '%') out += '%';
    out += c;
  }
  return out + "\"";
}

bool write_atomically(const std::filesystem::path& file, const std::string& text) {
  std::error_code ec;
  std::filesystem::create_directories(file.parent_path(), ec);
  auto temp = file;
  temp += ".tmp";
  {
    std::ofstream out(temp, std::ios::binary | std::ios::trunc);
    out << text;
    if (!out) return false;
  }
  // The text goes to a .tmp sibling and is renamed over the entry, so a reader sees the old or the
  // new file, not a partial one; a failed directory creation shows up as the write failing.
  std::filesystem::rename(temp, file, ec);
  return !ec;
}

// Runs helper programs one after the other on the main loop, without waiting for them there. A step that
// must succeed stops the run at its failure; `done` gets that failure's text, or nothing.
struct HelperRun {
  struct Step {
    std::vector<std::string> command;
    bool must_succeed;
  };
  std::vector<Step> steps;
  std::size_t next = 0;
  std::function<void(std::optional<std::string>)> done;

  // The run is released into GIO while a helper runs and taken back in on_exit, so it is freed
  // once finish has run.
  static void start(std::unique_ptr<HelperRun> run) {
    if (run->next == run->steps.size()) return run->finish(std::nullopt);
    const Step& step = run->steps[run->next];
    std::vector<const gchar*> argv;
    for (const auto& part : step.command) argv.push_back(part.c_str());
    argv.push_back(nullptr);
    ErrorSlot failure;
    auto process = adopt(g_subprocess_newv(
        argv.data(),
        static_cast<GSubprocessFlags>(G_SUBPROCESS_FLAGS_STDOUT_SILENCE | G_SUBPROCESS_FLAGS_STDERR_SILENCE),
        failure.out()));
    // A helper that cannot even be started ends the run if it is required; otherwise the next step
    // begins.
    if (!process) {
      if (step.must_succeed) return run->finish(failure.message());
      ++run->next;
      return start(std::move(run));
    }
    g_subprocess_wait_check_async(process.get(), nullptr, on_exit, run.release());
  }

  static void on_exit(GObject* source, GAsyncResult* result, gpointer data) {
    std::unique_ptr<HelperRun> run(static_cast<HelperRun*>(data));
    ErrorSlot failure;
    // wait_check also fails on a non-zero exit status or a signal, which counts as the step
    // failing.
    bool ok = g_subprocess_wait_check_finish(G_SUBPROCESS(source), result, failure.out());
    if (!ok && run->steps[run->next].must_succeed) return run->finish(failure.message());
    ++run->next;
    start(std::move(run));
  }

  void finish(std::optional<std::string> error) {
    if (done) done(std::move(error));
  }
};

}  // namespace

bool is_ours(std::string_view text) {
  auto colon = text.find(':');
  // No colon, or one at the start, means no scheme; the scheme is compared with the registered
  // list case-insensitively.
  if (colon == std::string_view::npos || colon == 0) return false;
  std::string scheme = lower(text.substr(0, colon));
  return std::find(config::kDeepLinkSchemes.begin(), config::kDeepLinkSchemes.end(), scheme) !=
         config::kDeepLinkSchemes.end();
}

std::vector<std::string> links_in(const std::vector<std::string>& args) {
  std::vector<std::string> links;
  std::copy_if(args.begin(), args.end(), std::back_inserter(links),
               [](const std::string& a) { return is_ours(a); });
  return links;
}

std::string loggable(std::string_view link) {
  auto colon = link.find(':');
  if (colon == std::string_view::npos) return "";
  std::string scheme = lower(link.substr(0, colon));
  std::string_view rest = link.substr(colon + 1);
  rest = rest.substr(0, rest.find_first_of("?#"));
  std::string host;
  if (rest.starts_with("//")) {
    rest.remove_prefix(2);
    auto end = rest.find('/');
    std::string_view authority = rest.substr(0, end);
    rest = end == std::string_view::npos ? std::string_view() : rest.substr(end);
    if (auto at = authority.rfind('@'); at != std::string_view::npos) authority.remove_prefix(at + 1);
    if (!authority.starts_with('[')) authority = authority.substr(0, authority.find(':'));
    host = lower(authority);
  }
  return scheme + "://" + host + std::string(rest);
}

// %u lets the desktop pass one link as the argument; NoDisplay keeps the entry out of menus.
std::string desktop_entry(const std::filesystem::path& executable) {
  std::string mime;
  for (const auto& scheme : config::kDeepLinkSchemes) mime += "x-scheme-handler/" + scheme + ";";
  return "[Desktop Entry]\n"
         "Type=Application\n"
         "Name=" +
         std::string(config::kProductName) +
         "\n"
         "Exec=" +
         exec_quote(executable.string()) +
         " %u\n"
         "Terminal=false\n"
         "NoDisplay=true\n"
         "MimeType=" +
         mime + "\n";
}

void register_schemes(const std::filesystem::path& executable,
                      std::function<void(std::optional<std::string>)> done) {
  auto run = std::make_unique<HelperRun>();
  run->done = std::move(done);
  auto folder = std::filesystem::path(g_get_user_data_dir()) / "applications";
  auto entry = folder / desktop_id();
  bool unchanged = false;
  {
    std::ifstream in(entry, std::ios::binary);
    std::string current((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // A file that cannot be opened counts as changed.
    unchanged = in && current == desktop_entry(executable);
  }
  // A write failure is reported through done before any helper runs.
  if (!unchanged && !write_atomically(entry, desktop_entry(executable))) {
    return run->finish("cannot write " + entry.string());
  }
  for (const auto& scheme : config::kDeepLinkSchemes) {
    // Already ours: nothing to do, which keeps start-up free of helper processes.
    auto current = adopt(g_app_info_get_default_for_uri_scheme(scheme.c_str()));
    // A scheme is skipped only when the entry was unchanged and the desktop already names this
    // entry as its default; a changed entry re-registers every scheme.
    if (unchanged && current && desktop_id() == g_app_info_get_id(current.get())) continue;
    run->steps.push_back({{"xdg-mime", "default", desktop_id(), "x-scheme-handler/" + scheme}, true});
  }
  // The database refresh may fail without ending the run; with no steps queued, start finishes at
  // once with no error.
  if (!unchanged) run->steps.push_back({{"update-desktop-database", folder.string()}, false});
  HelperRun::start(std::move(run));
}

}  // namespace tessary::deep_link
