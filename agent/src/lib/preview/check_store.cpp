/*
 * Keeps and reads back what each check attempt of a run left in `checks/<attempt>` under the run's
 * folder. keep_check writes the picture and a replays.json array; smoke_picture and
 * last_picture_attempt read the pictures back; accept_baseline reads replays.json and copies the
 * differing replays into the project's fixture files through a PathGuard. An attempt below 1 never
 * names a folder to read.
 */
#include "preview/check_store.hpp"

#include <nlohmann/json.hpp>

#include "files/path_guard.hpp"
#include "util/atomic_file.hpp"
#include "util/domain_error.hpp"

namespace tessary::agent::preview {
namespace {

namespace fs = std::filesystem;
using Ordered = nlohmann::ordered_json;

fs::path attempt_dir(const fs::path& run_dir, int attempt) {
  return run_dir / "checks" / std::to_string(attempt);
}

// Only the fixture files the check itself names: `tests/xr/<name>.xrrec.json`, nothing above or beside.
bool is_fixture_path(const std::string& path) {
  // "tests/xr/a.xrrec.json" passes; "tests/xr/sub/a.xrrec.json", a backslash in the name, or a
  // name starting with a dot such as "tests/xr/.a.xrrec.json" do not.
  constexpr std::string_view prefix = "tests/xr/";
  if (!path.starts_with(prefix) || !path.ends_with(".xrrec.json")) return false;
  const std::string name = path.substr(prefix.size());
  return name.find('/') == std::string::npos && name.find('\\') == std::string::npos && name != ".." &&
         !name.starts_with(".");
}

}  // namespace

void keep_check(const fs::path& run_dir, int attempt, const SceneCheckResult& result) {
  const fs::path folder = attempt_dir(run_dir, attempt);
  fs::create_directories(folder);
  // An empty picture writes no smoke.jpg for this attempt.
  if (!result.picture.empty()) write_file_atomically(folder / "smoke.jpg", result.picture);
  Ordered replays = Ordered::array();
  for (const FixtureReplay& fixture : result.fixtures) {
    // The scene is dumped and parsed again to carry it from the plain Json type into ordered_json;
    // an empty replay picture is stored as null.
    replays.push_back(Ordered{{"path", fixture.path},
                              {"differs", fixture.differs},
                              {"summary", fixture.summary},
                              {"scene", Ordered::parse(fixture.scene.dump())},
                              {"picture", fixture.picture.empty() ? Ordered() : Ordered(fixture.picture)}});
  }
  write_file_atomically(folder / "replays.json", replays.dump());
}

std::optional<std::string> smoke_picture(const fs::path& run_dir, int attempt) {
  if (attempt < 1) return std::nullopt;
  return read_file(attempt_dir(run_dir, attempt) / "smoke.jpg");
}

std::optional<int> last_picture_attempt(const fs::path& run_dir) {
  std::optional<int> newest;
  std::error_code error;
  // With the error_code overload, a missing or unreadable checks folder gives no entries instead
  // of throwing, and the result is nothing.
  for (const auto& entry : fs::directory_iterator(run_dir / "checks", error)) {
    const std::string name = entry.path().filename().string();
    // The same digit test as the route's keeps std::stoi from throwing; a folder named "0" is then
    // skipped by the attempt ≥ 1 test.
    if (name.empty() || name.size() > 6 || name.find_first_not_of("0123456789") != std::string::npos)
      continue;
    const int attempt = std::stoi(name);
    if (attempt >= 1 && fs::exists(entry.path() / "smoke.jpg", error) && (!newest || attempt > *newest))
      newest = attempt;
  }
  return newest;
}

std::vector<std::string> accept_baseline(const fs::path& run_dir, int attempt,
                                         const fs::path& project_folder) {
  const auto text = attempt >= 1 ? read_file(attempt_dir(run_dir, attempt) / "replays.json") : std::nullopt;
  if (!text) throw Error(ErrorKind::not_found, "This check replayed no XR fixtures.");
  // Parsed without exceptions: corrupt text becomes a discarded value, which is no array and reads
  // as not found.
  const Ordered replays = Ordered::parse(*text, nullptr, false);
  if (!replays.is_array()) throw Error(ErrorKind::not_found, "This check replayed no XR fixtures.");

  const PathGuard guard(project_folder);
  // Everything is read and made first, so that a fixture at fault changes none of the others.
  std::vector<std::pair<std::string, std::string>> writes;
  for (const Ordered& replay : replays) {
    if (!replay.is_object() || replay.value("differs", false) != true) continue;
    const std::string path = replay.value("path", std::string());
    const Ordered& scene = replay.contains("scene") ? replay["scene"] : Ordered();
    const Ordered& picture = replay.contains("picture") ? replay["picture"] : Ordered();
    // A replay is skipped, not refused, when its path is no fixture path or it carries neither a
    // scene array nor a picture string.
    if (!is_fixture_path(path) || (!scene.is_array() && !picture.is_string())) continue;
    const auto current = guard.read_file_if_present(path);
    Ordered fixture = current ? Ordered::parse(*current, nullptr, false) : Ordered();
    // The fixture must still exist, parse as an object and hold "iwer"; otherwise the whole accept
    // stops before any file is written.
    if (!fixture.is_object() || !fixture.contains("iwer"))
      throw Error(ErrorKind::conflict, "The XR fixture " + path + " is gone or was changed since the check.");
    if (scene.is_array()) fixture["scene"] = scene;
    if (picture.is_string()) fixture["golden"] = picture;
    writes.emplace_back(path, fixture.dump());
  }
  std::vector<std::string> updated;
  // Writing starts only once every differing fixture passed its checks, in replay order, which is
  // also the order of the returned paths.
  for (const auto& [path, content] : writes) {
    guard.write_file(path, content);
    updated.push_back(path);
  }
  return updated;
}

}  // namespace tessary::agent::preview
