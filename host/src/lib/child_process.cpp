#include "child_process.hpp"

#include <sys/prctl.h>

#include <csignal>
#include <cstdlib>

namespace tessary {
namespace {

void die_with_parent(gpointer) {
  // The agent also watches its parent itself; this covers a host that is killed outright.
  prctl(PR_SET_PDEATHSIG, SIGKILL);
}

// The watching of one process, kept alive by the reads and the wait that are still under way: three
// strands (two pipes and the exit), and `ended` runs when the last of them finishes.
struct Watching {
  GObjectPtr<GSubprocess> process;
  GObjectPtr<GDataInputStream> out;
  GObjectPtr<GDataInputStream> err;
  ChildProcess::Watch watch;
  int strands = 3;

  void tell(const ChildEvent& event) {
    if (watch.event) watch.event(event);
  }
  void strand_done() {
    if (--strands > 0) return;
    if (auto ended = std::move(watch.ended)) ended();
    watch = {};
  }
};

// One pending read; owns a share of the watching while GIO holds it.
struct LineRead {
  std::shared_ptr<Watching> watching;
  bool is_stdout;
};

GObjectPtr<GDataInputStream> lines_of(GInputStream* pipe) {
  auto stream = adopt(g_data_input_stream_new(pipe));
  // Only "\n" ends a line; a "\r" before it stays with the line, as the agent wrote it.
  g_data_input_stream_set_newline_type(stream.get(), G_DATA_STREAM_NEWLINE_TYPE_LF);
  return stream;
}

void read_next_line(std::shared_ptr<Watching> watching, bool is_stdout);

void on_line(GObject* source, GAsyncResult* result, gpointer data) {
  std::unique_ptr<LineRead> read(static_cast<LineRead*>(data));
  Watching& watching = *read->watching;
  ErrorSlot error;
  gsize length = 0;
  GCharPtr line(
      g_data_input_stream_read_line_finish(G_DATA_INPUT_STREAM(source), result, &length, error.out()));
  if (error) {
    watching.tell(ReadError{error.message()});
    return watching.strand_done();
  }
  if (!line) return watching.strand_done();  // the pipe is closed and every byte was delivered
  std::string bytes(line.get(), length);
  if (read->is_stdout) {
    watching.tell(StdoutLine{std::move(bytes)});
  } else {
    watching.tell(StderrLine{std::move(bytes)});
  }
  read_next_line(std::move(read->watching), read->is_stdout);
}

void read_next_line(std::shared_ptr<Watching> watching, bool is_stdout) {
  GDataInputStream* stream = is_stdout ? watching->out.get() : watching->err.get();
  auto read = std::make_unique<LineRead>(LineRead{std::move(watching), is_stdout});
  g_data_input_stream_read_line_async(stream, G_PRIORITY_DEFAULT, nullptr, on_line, read.release());
}

void on_exit(GObject* source, GAsyncResult* result, gpointer data) {
  std::unique_ptr<std::shared_ptr<Watching>> held(static_cast<std::shared_ptr<Watching>*>(data));
  Watching& watching = **held;
  GSubprocess* process = G_SUBPROCESS(source);
  ErrorSlot error;
  if (g_subprocess_wait_finish(process, result, error.out())) {
    Terminated terminated;
    if (g_subprocess_get_if_exited(process)) terminated.code = g_subprocess_get_exit_status(process);
    if (g_subprocess_get_if_signaled(process)) terminated.signal = g_subprocess_get_term_sig(process);
    watching.tell(terminated);
  } else {
    watching.tell(ReadError{error.message()});
  }
  watching.strand_done();
}

}  // namespace

std::shared_ptr<ChildProcess> ChildProcess::spawn(const Command& command, Watch watch, std::string& error) {
  auto launcher = adopt(g_subprocess_launcher_new(static_cast<GSubprocessFlags>(
      G_SUBPROCESS_FLAGS_STDIN_PIPE | G_SUBPROCESS_FLAGS_STDOUT_PIPE | G_SUBPROCESS_FLAGS_STDERR_PIPE)));
  for (const auto& [name, value] : command.env) {
    g_subprocess_launcher_setenv(launcher.get(), name.c_str(), value.c_str(), TRUE);
  }
  g_subprocess_launcher_set_child_setup(launcher.get(), die_with_parent, nullptr, nullptr);

  std::vector<const gchar*> argv;
  std::string program = command.program.string();
  argv.push_back(program.c_str());
  for (const auto& arg : command.args) argv.push_back(arg.c_str());
  argv.push_back(nullptr);

  ErrorSlot failure;
  auto process = adopt(g_subprocess_launcher_spawnv(launcher.get(), argv.data(), failure.out()));
  if (!process) {
    error = failure.message();
    return nullptr;
  }

  std::shared_ptr<ChildProcess> child(new ChildProcess());
  const gchar* id = g_subprocess_get_identifier(process.get());
  child->pid_ = id ? std::atoi(id) : 0;
  child->process_ = retain(process.get());

  auto watching = std::make_shared<Watching>();
  watching->out = lines_of(g_subprocess_get_stdout_pipe(process.get()));
  watching->err = lines_of(g_subprocess_get_stderr_pipe(process.get()));
  watching->watch = std::move(watch);
  watching->process = std::move(process);
  read_next_line(watching, true);
  read_next_line(watching, false);
  g_subprocess_wait_async(watching->process.get(), nullptr, on_exit,
                          std::make_unique<std::shared_ptr<Watching>>(watching).release());
  return child;
}

ChildProcess::~ChildProcess() = default;

bool ChildProcess::kill() {
  if (!process_ || g_subprocess_get_identifier(process_.get()) == nullptr) return false;
  g_subprocess_force_exit(process_.get());
  return true;
}

}  // namespace tessary
