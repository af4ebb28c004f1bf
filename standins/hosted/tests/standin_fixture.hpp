// Starts the hosted stand-in on port 0 with a data folder of its own, talks JSON to it, restarts it on the
// same folder and signs users in. Every request carries the stand-in's default publishable key as `apikey`.
#pragma once

#include <httplib.h>
#include <sys/types.h>

#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

namespace hosted_test {

using Json = nlohmann::json;

inline constexpr const char* publishable_key = "sb_publishable_TessaryStandinLocalOnly_k3y0000";
inline constexpr const char* analytics_key = "phc_TessaryStandinLocalAnalyticsProjectKey00000";

struct Reply {
  int status = 0;  // 0 when no answer came
  std::string body;
  Json json;  // the parsed body; null when it is not JSON
  httplib::Headers headers;
  std::string header(const std::string& name) const;
};

struct Session {
  std::string access_token;
  std::string refresh_token;
  std::string user_id;
  std::string email;
};

class Standin {
 public:
  // `arguments` are added after --port 0 --data <folder>.
  explicit Standin(std::vector<std::string> arguments = {});
  ~Standin();
  Standin(const Standin&) = delete;
  Standin& operator=(const Standin&) = delete;

  int port() const { return port_; }
  std::string base() const { return "http://127.0.0.1:" + std::to_string(port_); }
  const std::filesystem::path& data() const { return data_; }

  // Stops the process (SIGTERM, waiting for it) and starts it again on the same data folder and arguments.
  void restart();

  Reply get(const std::string& path, const std::string& token = {});
  Reply post(const std::string& path, const Json& body, const std::string& token = {});
  Reply put(const std::string& path, const Json& body, const std::string& token = {});
  Reply patch(const std::string& path, const Json& body, const std::string& token = {});
  Reply del(const std::string& path, const std::string& token = {});
  // Any request; `headers` replace the default ones of the same name.
  Reply request(const std::string& method, const std::string& path, const std::string& body,
                const std::string& content_type, httplib::Headers headers = {});

  // A real session for `email` (the account is made when new).
  Session sign_in(const std::string& email);

 private:
  void start();
  void stop();

  std::vector<std::string> arguments_;
  std::filesystem::path data_;
  pid_t pid_ = -1;
  int port_ = 0;
};

// The exit status of a stand-in run with exactly these arguments that ends by itself (bad arguments).
int run_to_exit(const std::vector<std::string>& arguments, std::string* stderr_text = nullptr);

}  // namespace hosted_test
