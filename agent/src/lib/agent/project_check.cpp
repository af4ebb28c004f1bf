/*
 * Picks how a project can be checked after the agent changed it, and runs that check.
 * project_check_for looks at the project folder and the search path to choose a command.
 * run_project_check runs the chosen program inside the project with a five-minute limit. It then
 * reduces the outcome to a pass flag, the whole output, and a one-line transcript summary whose
 * failure tail comes from last_lines.
 */
#include "agent/project_check.hpp"

#include <cstdlib>
#include <filesystem>

#include "process/command_runner.hpp"
#include "process/guarded_process.hpp"
#include "process/installer.hpp"
#include "util/atomic_file.hpp"
#include "util/json_depth.hpp"

namespace tessary::agent::runs {

namespace {

constexpr std::chrono::minutes kCheckTime{5};
constexpr std::size_t kSummaryTail = 400;

// The last few lines of the output, on one line.
std::string last_lines(const std::string& output, std::size_t limit) {
  // Keeps only the last three lines that hold more than spaces or tabs and are not a lone "…",
  // joined by " | ". For example, a tail of "a\n\nb\nc\nd" becomes "b | c | d".
  const std::string text = output_tail(output, limit);
  std::vector<std::string> lines;
  std::size_t start = 0;
  while (start < text.size()) {
    auto end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    const std::string line = text.substr(start, end - start);
    if (line.find_first_not_of(" \t") != std::string::npos && line != "…") lines.push_back(line);
    start = end + 1;
  }
  if (lines.size() > 3) lines.erase(lines.begin(), lines.end() - 3);
  std::string joined;
  for (const auto& line : lines) joined += (joined.empty() ? "" : " | ") + line;
  return joined;
}

}  // namespace

std::optional<ProjectCheck> project_check_for(const RunProject& project) {
  namespace fs = std::filesystem;
  std::error_code error;
  // Without installed packages neither command could run, so no check is offered.
  if (!fs::is_directory(project.folder / "node_modules", error)) return std::nullopt;
  const char* path = std::getenv("PATH");
  // With PATH unset, the programs are looked for in a fixed list of system folders.
  const std::string search = path ? path : "/usr/local/bin:/usr/bin:/bin";

  if (const auto manifest = read_file(project.folder / "package.json")) {
    const Json json = parse_json(*manifest);
    const bool has_build = json.is_object() && json.contains("scripts") && json["scripts"].is_object() &&
                           json["scripts"].contains("build") && json["scripts"]["build"].is_string();
    const fs::path npm = find_program("npm", search);
    // The build script is used only when it is a string and npm is found. A build script with no
    // npm on the path falls through to the TypeScript check.
    if (has_build && !npm.empty()) return ProjectCheck{"npm run build", npm.string(), {"run", "build"}};
  }
  if (fs::exists(project.folder / "tsconfig.json", error)) {
    // --no-install keeps npx from fetching tsc when the project has not installed it.
    const fs::path npx = find_program("npx", search);
    if (!npx.empty())
      return ProjectCheck{"npx tsc --noEmit", npx.string(), {"--no-install", "tsc", "--noEmit"}};
  }
  return std::nullopt;
}

CheckResult run_project_check(const ProjectCheck& check, const RunProject& project,
                              llm::CancelToken& cancel) {
  CommandLimits limits;
  limits.time = kCheckTime;
  // What the check runs is the project's own code, which the agent may have written without asking.
  const CommandResult result = run_in_project(check.program, check.args, project.folder,
                                              ProjectAccess::all_but_history, limits, cancel);
  CheckResult outcome;
  outcome.cancelled = result.cancelled;
  outcome.pass = result.succeeded();
  outcome.output = result.output;
  if (outcome.pass) {
    outcome.summary = check.label + " passed";
  } else {
    // A failure reads like "npm run build failed (how it ended): last | lines". The tail is left
    // off when the output had no non-blank line.
    const std::string tail = last_lines(result.output, kSummaryTail);
    outcome.summary = check.label + " failed (" + result.ending_text(limits.time) + ")";
    if (!tail.empty()) outcome.summary += ": " + tail;
  }
  return outcome;
}

}  // namespace tessary::agent::runs
