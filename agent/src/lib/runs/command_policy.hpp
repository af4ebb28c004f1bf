#pragma once

#include <string>
#include <string_view>

namespace tessary::agent::runs {

// Whether a command of the agent may run without asking, and how risky it looks when it may not.
struct CommandVerdict {
  bool needs_approval = true;
  std::string risk;    // "low" when it runs without asking, else "medium" or "high"
  std::string reason;  // why it needs approval, for the approval preview
};

// A command runs without asking only when it is plainly harmless: one simple command (no pipes,
// redirection, command chaining, substitution, variables or backslashes; quotes are fine) whose program and
// arguments are on the allow-list below, and whose arguments stay inside the project (no absolute or home
// paths, no ".." segments).
//
//   ls, pwd, cat, head, tail, wc, grep, find (without -exec, -execdir, -ok, -okdir, -delete, -fprint,
//   -fprintf, -fls), tree, stat, file, du, diff, echo, which,
//   node --version, npm --version, npx --version,
//   git status, git diff, git log, git show, git ls-files, git branch (listing only),
//   npm test, npm run test, npm run build, npm run lint, npm ls, npx tsc --noEmit.
//
// The npm scripts run the project's own package.json: once the run has changed package.json, they ask too
// (`scripts_changed`). Everything else asks; a command that removes files, downloads, pipes into a shell,
// runs as root, or rewrites git history is "high" risk.
CommandVerdict judge_command(std::string_view command, bool scripts_changed);

}  // namespace tessary::agent::runs
