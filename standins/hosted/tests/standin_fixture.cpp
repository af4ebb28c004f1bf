#include "standin_fixture.hpp"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <stdexcept>

namespace hosted_test {

namespace {

// mkdtemp fills in the trailing XXXXXX in place and creates the folder, so each Standin gets a
// new, empty data folder.
std::filesystem::path make_temp_folder() {
  std::string pattern = (std::filesystem::temp_directory_path() / "tessary-hosted-XXXXXX").string();
  if (!mkdtemp(pattern.data())) throw std::runtime_error("cannot make a temporary folder");
  return pattern;
}

// argv starts with the binary's path and ends with the null that execv needs. A negative
// descriptor leaves that stream inherited. If execv fails, the child leaves through _exit(127), so
// it never returns into the test runner.
pid_t spawn(const std::vector<std::string>& arguments, int out_fd, int err_fd) {
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(TESSARY_HOSTED_STANDIN));
  for (const auto& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
  argv.push_back(nullptr);
  const pid_t pid = fork();
  if (pid == 0) {
    if (out_fd >= 0) dup2(out_fd, STDOUT_FILENO);
    if (err_fd >= 0) dup2(err_fd, STDERR_FILENO);
    execv(TESSARY_HOSTED_STANDIN, argv.data());
    _exit(127);
  }
  return pid;
}

}  // namespace

// Names are compared without regard to case. The first match wins, and an absent header gives an
// empty string.
std::string Reply::header(const std::string& name) const {
  for (const auto& [key, value] : headers) {
    if (strcasecmp(key.c_str(), name.c_str()) == 0) return value;
  }
  return {};
}

Standin::Standin(std::vector<std::string> arguments)
    : arguments_(std::move(arguments)), data_(make_temp_folder()) {
  start();
}

Standin::~Standin() {
  stop();
  std::error_code ignored;
  std::filesystem::remove_all(data_, ignored);
}

// The child's stdout is the pipe's write end, and the parent closes its own copy so the read stops
// at end of file if the child dies. Only the first line is read, and it must look like
// "PORT=41234", which sets port_ to 41234. Otherwise the child is stopped and the line it printed
// is thrown.
void Standin::start() {
  int out[2];
  if (pipe(out) != 0) throw std::runtime_error("cannot make a pipe");
  // The caller's arguments follow the fixed ones, and they are reused unchanged on every restart.
  std::vector<std::string> arguments = {"--port", "0", "--data", data_.string()};
  arguments.insert(arguments.end(), arguments_.begin(), arguments_.end());
  pid_ = spawn(arguments, out[1], -1);
  close(out[1]);
  std::string line;
  char c = 0;
  while (read(out[0], &c, 1) == 1 && c != '\n') line.push_back(c);
  close(out[0]);
  if (!line.starts_with("PORT=")) {
    stop();
    throw std::runtime_error("the hosted stand-in did not start (it printed \"" + line + "\")");
  }
  port_ = std::stoi(line.substr(5));
}

// pid_ set to -1 marks that no child is running, so a second stop does nothing.
void Standin::stop() {
  if (pid_ <= 0) return;
  kill(pid_, SIGTERM);
  waitpid(pid_, nullptr, 0);
  pid_ = -1;
}

void Standin::restart() {
  stop();
  start();
}

Reply Standin::request(const std::string& method, const std::string& path, const std::string& body,
                       const std::string& content_type, httplib::Headers headers) {
  httplib::Client client("127.0.0.1", port_);
  client.set_read_timeout(std::chrono::seconds(60));
  httplib::Request request;
  request.method = method;
  request.path = path;
  request.body = body;
  // Content-Type is sent with any body, and also with POST, PUT and PATCH even when the body is
  // empty.
  if (!body.empty() || method == "POST" || method == "PUT" || method == "PATCH") {
    request.set_header("Content-Type", content_type);
  }
  // The default apikey is set first, then the caller's headers overwrite by name, so a
  // caller-given apikey replaces it.
  if (!headers.count("apikey")) request.set_header("apikey", publishable_key);
  for (const auto& [name, value] : headers) request.set_header(name, value);
  httplib::Response response;
  httplib::Error error = httplib::Error::Success;
  Reply reply;
  // On a transport failure the Reply keeps status 0 and a null json.
  if (!client.send(request, response, error)) return reply;
  reply.status = response.status;
  reply.body = response.body;
  reply.headers = response.headers;
  // Parsing without exceptions marks a non-JSON body as discarded, and that is turned into null.
  reply.json = Json::parse(response.body, nullptr, false);
  if (reply.json.is_discarded()) reply.json = nullptr;
  return reply;
}

namespace {
// An empty token sends no Authorization header at all, which is how anonymous calls are made.
httplib::Headers bearer(const std::string& token) {
  if (token.empty()) return {};
  return {{"Authorization", "Bearer " + token}};
}
}  // namespace

Reply Standin::get(const std::string& path, const std::string& token) {
  return request("GET", path, "", "", bearer(token));
}
Reply Standin::post(const std::string& path, const Json& body, const std::string& token) {
  return request("POST", path, body.dump(), "application/json", bearer(token));
}
Reply Standin::put(const std::string& path, const Json& body, const std::string& token) {
  return request("PUT", path, body.dump(), "application/json", bearer(token));
}
Reply Standin::patch(const std::string& path, const Json& body, const std::string& token) {
  return request("PATCH", path, body.dump(), "application/json", bearer(token));
}
Reply Standin::del(const std::string& path, const std::string& token) {
  return request("DELETE", path, "", "", bearer(token));
}

// Creates or finds the account through /standin/session. Any reply other than 200 with an object
// throws with the reply body.
Session Standin::sign_in(const std::string& email) {
  const Reply reply = post("/standin/session", {{"email", email}});
  if (reply.status != 200 || !reply.json.is_object()) {
    throw std::runtime_error("cannot sign " + email + " in: " + reply.body);
  }
  return {reply.json["access_token"], reply.json["refresh_token"], reply.json["user"]["id"],
          reply.json["user"]["email"]};
}

// Only stderr is captured, and stdout stays inherited. The pipe is read to the end before waitpid,
// so a child writing a lot cannot block on a full pipe. A child ended by a signal gives -1.
int run_to_exit(const std::vector<std::string>& arguments, std::string* stderr_text) {
  int err[2];
  if (pipe(err) != 0) throw std::runtime_error("cannot make a pipe");
  const pid_t pid = spawn(arguments, -1, err[1]);
  close(err[1]);
  std::string text;
  char buffer[256];
  for (ssize_t got; (got = read(err[0], buffer, sizeof buffer)) > 0;)
    text.append(buffer, static_cast<std::size_t>(got));
  close(err[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  if (stderr_text) *stderr_text = text;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace hosted_test
