// The real service against local callers that do not play fair: huge bodies without the token, heads
// that never finish, crowds of event-stream readers and readers that vanish, and byte ranges.

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <thread>

#include "agent_process.hpp"
#include "api_status.hpp"
#include "service_fixture.hpp"
#include "temp_dir.hpp"
#include "util/unique_fd.hpp"

namespace tessary::agent::testing {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using Clock = std::chrono::steady_clock;

constexpr std::size_t kMiB = 1024 * 1024;
// What a hostile caller claims to send.
constexpr std::size_t kHugeBody = 250 * kMiB;

int remaining_ms(Clock::time_point deadline) {
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
  return left > 0 ? static_cast<int>(left) : 0;
}

// A connection that writes whatever bytes a test wants, as slowly as it wants.
class RawConnection {
 public:
  explicit RawConnection(std::uint16_t port) : fd_(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
    if (!fd_) throw std::runtime_error("cannot make a socket");
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd_.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
      throw std::runtime_error("cannot connect to the service");
    }
  }

  // False once the service has closed the connection.
  bool send_all(std::string_view bytes) {
    while (!bytes.empty()) {
      const ssize_t sent = ::send(fd_.get(), bytes.data(), bytes.size(), MSG_NOSIGNAL);
      if (sent < 0 && errno == EINTR) continue;
      if (sent <= 0) return false;
      bytes.remove_prefix(static_cast<std::size_t>(sent));
    }
    return true;
  }

  // Whether the service has sent something (or closed) within `wait_ms`.
  bool readable(int wait_ms) const {
    pollfd ready{fd_.get(), POLLIN, 0};
    return ::poll(&ready, 1, wait_ms) > 0;
  }

  // Reads what arrives until `done(received)` holds; false when the connection closed or `deadline` came
  // first.
  bool read_until(const std::function<bool(const std::string&)>& done, Clock::time_point deadline) {
    while (!done(received)) {
      if (!readable(remaining_ms(deadline))) return false;
      char buffer[16384];
      const ssize_t got = ::recv(fd_.get(), buffer, sizeof buffer, 0);
      if (got <= 0) {
        closed_ = true;
        return false;
      }
      received.append(buffer, static_cast<std::size_t>(got));
    }
    return true;
  }

  // Reads one whole answer: its head, then as many bytes as its Content-Length says.
  bool read_answer() {
    return read_until([](const std::string& in) { return answer_complete(in); }, Clock::now() + kPatience);
  }

  // Waits for the service to close the connection, dropping whatever it sends first.
  bool wait_closed(Clock::time_point deadline) {
    read_until([](const std::string&) { return false; }, deadline);
    return closed_;
  }

  int status() const {
    return received.rfind("HTTP/1.", 0) == 0 && received.size() >= 12 ? std::stoi(received.substr(9, 3)) : 0;
  }
  std::string head() const { return received.substr(0, received.find("\r\n\r\n")); }
  std::string body() const {
    const auto end = received.find("\r\n\r\n");
    return end == std::string::npos ? "" : received.substr(end + 4);
  }

  static bool answer_complete(const std::string& in) {
    const auto head_end = in.find("\r\n\r\n");
    if (head_end == std::string::npos) return false;
    const auto length_at = in.find("Content-Length: ");
    if (length_at == std::string::npos || length_at > head_end) return true;
    return in.size() >= head_end + 4 + std::stoul(in.substr(length_at + 16));
  }

  std::string received;

 private:
  UniqueFd fd_;
  bool closed_ = false;
};

std::string head_of(const std::string& method, const std::string& path, bool token,
                    const std::string& framing) {
  std::string head =
      method + " " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\n";
  if (token) head += "Authorization: Bearer " + kToken + "\r\n";
  return head + framing + "\r\n";
}

void expect_json_error(const RawConnection& connection) {
  const json body = json::parse(connection.body(), nullptr, false);
  EXPECT_TRUE(body.is_object() && body.contains("error") && body["error"].is_string()) << connection.received;
}

// The real service with a project "Scene" whose template holds a file of ten digits.
class HostileHttp : public ServiceFixture {
 protected:
  void SetUp() override {
    put(templates_ / "scene-developer" / "digits.txt", "0123456789");
    // Its installation waits for a file beside the projects, so that its runs stay queued.
    put(templates_ / "waiting-developer" / "package.json",
        R"({"name":"waiting","version":"1.0.0","private":true,"scripts":{"preinstall":)"
        R"("while [ ! -f ../go ]; do sleep 0.05; done"}})");
    fs::create_directories(projects_root_);
    env_["TESSARY_TEMPLATES_DIR"] = templates_.string();
    env_["TESSARY_PROJECTS_ROOT"] = projects_root_.string();
    // Far off, so that only the service noticing a reader leave can free what the reader held.
    env_["TESSARY_STREAM_HEARTBEAT_MS"] = "600000";
    ASSERT_NO_FATAL_FAILURE(start());
    project_ = create_project("Scene", "scene-developer").value("id", "");
  }

  void TearDown() override {
    // Lets a waiting installation finish, should the service have left it behind.
    put(projects_root_ / "go", "");
  }

  std::string install_state(const std::string& id) {
    const auto record = client().Get("/projects/" + id);
    return record ? json::parse(record->body, nullptr, false).value("install", "") : "";
  }

  // /health, on a connection of its own, within a few seconds.
  int health() const {
    httplib::Client client("127.0.0.1", port());
    client.set_connection_timeout(std::chrono::seconds(5));
    client.set_read_timeout(std::chrono::seconds(5));
    client.set_bearer_token_auth(kToken);
    const auto reply = client.Get("/health");
    return reply ? reply->status : 0;
  }

  fs::path projects_root_ = dir_.path() / "projects";
  std::string project_;
};

struct EarlyCase {
  const char* name;
  std::string method;
  std::string path;
  bool token;
  int status;
};

class AnswersBeforeTheBody : public HostileHttp, public ::testing::WithParamInterface<EarlyCase> {};

// Only the head is sent: a service that waited for the body would never answer.
TEST_P(AnswersBeforeTheBody, AndThenClosesTheConnection) {
  const EarlyCase& test = GetParam();
  std::string path = test.path;
  if (const auto at = path.find("{id}"); at != std::string::npos) path.replace(at, 4, project_);
  RawConnection connection(port());
  ASSERT_TRUE(connection.send_all(
      head_of(test.method, path, test.token, "Content-Length: " + std::to_string(kHugeBody) + "\r\n")));
  ASSERT_TRUE(connection.read_answer()) << "no answer before the body; got: " << connection.received;
  EXPECT_EQ(connection.status(), test.status) << connection.received;
  expect_json_error(connection);
  EXPECT_NE(connection.head().find("Connection: close"), std::string::npos) << connection.head();
  // The rest of the body is not waited for.
  EXPECT_TRUE(connection.wait_closed(Clock::now() + kPatience));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, AnswersBeforeTheBody,
    ::testing::Values(EarlyCase{"no_token", "POST", "/projects", false, 401},
                      EarlyCase{"no_token_file_write", "PUT", "/projects/{id}/file", false, 401},
                      EarlyCase{"no_token_unknown_address", "PUT", "/no-such-thing", false, 401},
                      EarlyCase{"json_operation_over_its_limit", "POST", "/projects", true, 413},
                      EarlyCase{"file_write_over_its_limit", "PUT", "/projects/{id}/file", true, 413},
                      EarlyCase{"picture_over_its_limit", "POST", "/projects/{id}/cover", true, 413},
                      EarlyCase{"method_not_served_there", "POST", "/health", true, 405},
                      EarlyCase{"unknown_address", "POST", "/no-such-thing", true, 404}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(HostileHttp, TokenlessHugeBodiesDoNotGrowTheService) {
  const std::size_t before = resident_bytes(agent_->pid());
  const std::string piece(kMiB, 'x');
  std::size_t sent = 0;
  for (int i = 0; i < 8; ++i) {
    RawConnection connection(port());
    ASSERT_TRUE(connection.send_all(
        head_of("POST", "/projects", false, "Content-Length: " + std::to_string(kHugeBody) + "\r\n")));
    ASSERT_TRUE(connection.read_answer()) << connection.received;
    EXPECT_EQ(connection.status(), 401) << connection.received;
    // The caller keeps pushing its body; whatever the service takes of it must not stay.
    for (int k = 0; k < 32 && connection.send_all(piece); ++k) sent += piece.size();
  }
  const std::size_t after = resident_bytes(agent_->pid());
  EXPECT_LT(after, before + 64 * kMiB)
      << "grew from " << before << " to " << after << " bytes after " << sent << " bytes of refused bodies";
  EXPECT_EQ(health(), 200);
}

TEST_F(HostileHttp, AChunkedBodyOverTheLimitIsRefused) {
  RawConnection connection(port());
  ASSERT_TRUE(connection.send_all(head_of("POST", "/projects", true, "Transfer-Encoding: chunked\r\n")));
  char size_line[32];
  std::snprintf(size_line, sizeof size_line, "%zx\r\n", kMiB);
  const std::string chunk = size_line + std::string(kMiB, ' ') + "\r\n";
  // Sends until the service answers (it reads no further than the limit) or far past the limit.
  for (int i = 0; i < 16 && !connection.readable(0); ++i) {
    if (!connection.send_all(chunk)) break;
  }
  ASSERT_TRUE(connection.read_answer()) << connection.received;
  EXPECT_EQ(connection.status(), 413) << connection.received;
  expect_json_error(connection);
}

TEST_F(HostileHttp, AFileWithinItsOperationsLimitIsSavedWhileJsonOperationsStaySmall) {
  // Larger than any JSON operation may send, well within what a file may hold.
  const std::string content(6 * kMiB, 'a');
  const std::string body = json{{"path", "big.txt"}, {"content", content}}.dump();
  const auto saved = client().Put("/projects/" + project_ + "/file", body, "application/json");
  ASSERT_TRUE(saved);
  EXPECT_EQ(saved->status, 200) << saved->body;
  EXPECT_EQ(json::parse(saved->body, nullptr, false).value("bytes", 0u), content.size()) << saved->body;

  const auto refused = client().Post("/projects", body, "application/json");
  ASSERT_TRUE(refused);
  EXPECT_EQ(refused->status, 413);
  EXPECT_NE(refused->body.find("4 MB"), std::string::npos) << refused->body;
}

TEST_F(HostileHttp, SlowHeadsNeitherShutOthersOutNorStayForever) {
  std::vector<RawConnection> slow;
  for (int i = 0; i < 100; ++i) {
    slow.emplace_back(port());
    ASSERT_TRUE(slow.back().send_all("GET /health HTTP/1.1\r\nHost: 127.0.0.1\r\n"));
  }
  // Each keeps its head coming a line at a time and never ends it.
  std::atomic<std::size_t> closed{0};
  std::atomic<bool> stop{false};
  std::thread trickle([&] {
    std::vector<bool> gone(slow.size(), false);
    while (!stop && closed < slow.size()) {
      for (std::size_t i = 0; i < slow.size(); ++i) {
        if (gone[i]) continue;
        if ((slow[i].readable(0) && slow[i].wait_closed(Clock::now())) ||
            !slow[i].send_all("X-Slow: 1\r\n")) {
          gone[i] = true;
          ++closed;
        }
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(250));
    }
  });
  EXPECT_EQ(health(), 200);
  // A head has a few seconds to arrive in full.
  const bool all_closed =
      wait_until([&] { return closed == slow.size(); }, kPatience + std::chrono::seconds(10));
  stop = true;
  trickle.join();
  EXPECT_TRUE(all_closed) << closed << " of " << slow.size() << " slow heads were dropped";
}

TEST_F(HostileHttp, AFloodOfIdleConnectionsIsBoundedAndMakesRoomForNewCallers) {
  const std::size_t baseline = open_descriptors(agent_->pid());
  // More than the service keeps open at once; none of them ever sends a byte.
  std::vector<RawConnection> idle;
  for (int i = 0; i < 600; ++i) idle.emplace_back(port());
  EXPECT_EQ(health(), 200);
  EXPECT_LE(open_descriptors(agent_->pid()), baseline + 512 + 5);
}

TEST_F(HostileHttp, EventStreamReadersHoldNoWorkerAndAreLetGoWhenTheyLeave) {
  const std::string waiting = create_project("Waiting", "waiting-developer").value("id", "");
  ASSERT_TRUE(wait_until([&] { return install_state(waiting) == "running"; }));
  const json run_request{{"prompt", "Add a cube"},
                         {"projectId", waiting},
                         {"engine", "pi"},
                         {"provider",
                          {{"provider", "openai"},
                           {"modelId", "standin-small"},
                           {"apiKey", "sk-test-secret"},
                           {"baseUrl", "http://127.0.0.1:9/v1"}}},
                         {"budget", json::object()},
                         {"thinking", "low"}};
  const auto created = client().Post("/runs", run_request.dump(), "application/json");
  ASSERT_TRUE(created && created->status == 201) << (created ? created->body : "no reply");
  const std::string run = json::parse(created->body).at("runId");
  const std::string events = "/runs/" + run + "/events?since=-1&token=" + kToken;
  const std::size_t baseline = open_descriptors(agent_->pid());

  std::vector<RawConnection> readers;
  for (int i = 0; i < 100; ++i) {
    readers.emplace_back(port());
    ASSERT_TRUE(readers.back().send_all("GET " + events + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"));
  }
  for (std::size_t i = 0; i < readers.size(); ++i) {
    const bool first_event = readers[i].read_until(
        [](const std::string& in) { return in.find("event: run_state") != std::string::npos; },
        Clock::now() + kPatience);
    ASSERT_TRUE(first_event) << "reader " << i << " got: " << readers[i].received;
    EXPECT_EQ(readers[i].status(), 200);
  }
  EXPECT_EQ(health(), 200);
  EXPECT_GE(open_descriptors(agent_->pid()), baseline + readers.size() - 5);

  // Readers that leave are noticed at once, long before any heartbeat would find them gone.
  const std::size_t staying = 20;
  readers.erase(readers.begin() + staying, readers.end());
  EXPECT_TRUE(wait_until([&] { return open_descriptors(agent_->pid()) <= baseline + staying + 5; }))
      << open_descriptors(agent_->pid()) << " descriptors open, " << baseline << " before the readers came";

  // Stopping ends the streams that are left, after their last events.
  agent_->send_signal(SIGTERM);
  for (RawConnection& reader : readers) {
    EXPECT_TRUE(reader.wait_closed(Clock::now() + kPatience));
    EXPECT_NE(reader.received.find("0\r\n\r\n"), std::string::npos) << reader.received;
  }
  const auto ending = agent_->wait_exit();
  ASSERT_TRUE(ending) << "the service did not stop";
  EXPECT_EQ(ending->code, 0) << agent_->err();
}

struct RangeCase {
  const char* name;
  std::optional<std::string> range;
  int status;
  std::string body;  // for 200 and 206
  std::optional<std::string> content_range;
};

class ServesRanges : public HostileHttp, public ::testing::WithParamInterface<RangeCase> {};

TEST_P(ServesRanges, OfARawFile) {
  const RangeCase& test = GetParam();
  httplib::Headers headers;
  if (test.range) headers.emplace("Range", *test.range);
  const auto reply = client().Get("/projects/" + project_ + "/raw?path=digits.txt", headers);
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->status, test.status) << reply->body;
  EXPECT_EQ(reply->get_header_value("Accept-Ranges"), "bytes");
  EXPECT_EQ(reply->has_header("Content-Range") ? std::optional(reply->get_header_value("Content-Range"))
                                               : std::nullopt,
            test.content_range);
  if (test.status == 416) {
    EXPECT_EQ(reply->get_header_value("Content-Type"), "application/json");
    EXPECT_TRUE(json::parse(reply->body, nullptr, false).contains("error")) << reply->body;
  } else {
    EXPECT_EQ(reply->body, test.body);
    EXPECT_EQ(reply->get_header_value("Content-Length"), std::to_string(test.body.size()));
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ServesRanges,
    ::testing::Values(RangeCase{"no_range", std::nullopt, 200, "0123456789", std::nullopt},
                      RangeCase{"first_bytes", "bytes=0-3", 206, "0123", "bytes 0-3/10"},
                      RangeCase{"from_an_offset", "bytes=7-", 206, "789", "bytes 7-9/10"},
                      RangeCase{"last_bytes", "bytes=-4", 206, "6789", "bytes 6-9/10"},
                      RangeCase{"more_last_bytes_than_there_are", "bytes=-40", 206, "0123456789",
                                "bytes 0-9/10"},
                      RangeCase{"past_the_end", "bytes=5-100", 206, "56789", "bytes 5-9/10"},
                      RangeCase{"one_byte", "bytes=9-9", 206, "9", "bytes 9-9/10"},
                      RangeCase{"starting_at_the_end", "bytes=10-", 416, "", "bytes */10"},
                      RangeCase{"wholly_past_the_end", "bytes=20-30", 416, "", "bytes */10"},
                      RangeCase{"no_last_bytes", "bytes=-0", 416, "", "bytes */10"},
                      // Ranges that cannot be served as one are ignored: the whole file.
                      RangeCase{"backwards", "bytes=5-2", 200, "0123456789", std::nullopt},
                      RangeCase{"several", "bytes=0-1,4-5", 200, "0123456789", std::nullopt},
                      RangeCase{"another_unit", "lines=0-1", 200, "0123456789", std::nullopt}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(HostileHttp, HeadOfARawFileTellsItsLengthWithoutTheBytes) {
  RawConnection connection(port());
  ASSERT_TRUE(connection.send_all(
      "HEAD /projects/" + project_ +
      "/raw?path=digits.txt HTTP/1.1\r\nHost: 127.0.0.1\r\nAuthorization: Bearer " + kToken + "\r\n\r\n"));
  ASSERT_TRUE(
      connection.read_until([](const std::string& in) { return in.find("\r\n\r\n") != std::string::npos; },
                            Clock::now() + kPatience));
  EXPECT_EQ(connection.status(), 200);
  EXPECT_NE(connection.head().find("Content-Length: 10"), std::string::npos) << connection.head();
  EXPECT_EQ(connection.body(), "");
  // The same connection answers the next request, so no body bytes were in between.
  connection.received.clear();
  ASSERT_TRUE(connection.send_all("GET /health HTTP/1.1\r\nHost: 127.0.0.1\r\nAuthorization: Bearer " +
                                  kToken + "\r\n\r\n"));
  ASSERT_TRUE(connection.read_answer());
  EXPECT_EQ(connection.status(), 200) << connection.received;
}

}  // namespace
}  // namespace tessary::agent::testing
