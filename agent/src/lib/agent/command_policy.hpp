#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace tessary::agent::runs {

// Whether a command of the agent may run without asking, and how risky it looks when it may not.
struct CommandVerdict {
  bool needs_approval = true;
  std::string risk;    // "low" when it runs without asking, else "medium" or "high"
  std::string reason;  // why it needs approval, for the approval preview
  // Only the user may allow it, never a judge on their behalf: high risk, or package scripts whose new
  // content the judge does not see.
  bool user_only = false;
};

// A command runs without asking only when it is plainly harmless: one simple command (no pipes,
// redirection, command chaining, substitution, variables or backslashes; quotes are fine) whose program and
// arguments are on the allow-list below, and whose arguments stay inside the project: no absolute or home
// paths, no ".." segments, also not in an option's value ("--file=/x", "-f/x"), and no name in the
// `project` folder that is a link leading out of it. Options that follow links or read a list of file names
// (grep -R, find -L, diff -r, file -f, --files0-from, …) ask too.
//
//   ls, pwd, cat, head, tail, wc, grep, find (without -exec, -execdir, -ok, -okdir, -delete, -fprint,
//   -fprintf, -fls), tree (without -o), stat, file, du, diff, echo, which,
//   node --version, npm --version, npx --version,
//   git status, git diff, git log, git show, git ls-files, git branch (listing only),
//   npm test, npm run test, npm run build, npm run lint, npm ls, npx --no-install tsc --noEmit.
//
// The npm scripts run the project's own code, which the agent may have written: they run without asking only
// because every command runs in the sandbox (the caller asks for everything where it cannot). Once the run
// has changed package.json they ask too (`scripts_changed`). Everything else asks; a command that removes
// files (rm however spelled, find -delete), downloads, pipes into a shell, runs as root, or rewrites git
// history is "high" risk.
CommandVerdict judge_command(std::string_view command, bool scripts_changed,
                             const std::filesystem::path& project);

}  // namespace tessary::agent::runs
