// The run event stream, measured: a run's events go from the engine's append, through the log, the route
// and the HTTP stream, to a reader on another connection.
//
//   events/s           a burst of events appended as fast as the engine can; from the first append to the
//                      last event read
//   append→read p50/p99  one event at a time, each appended once the reader has the one before

#include <httplib.h>
#include <stdlib.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "http/server.hpp"
#include "runs/run_manager.hpp"
#include "runs/run_routes.hpp"

namespace fs = std::filesystem;
using namespace tessary::agent;
using Clock = std::chrono::steady_clock;

namespace {

// Given to the server's options and also sent in the stream request's query.
constexpr const char* kToken = "7e1f0c9a8b2d3e4f5a6b7c8d9e0f1a2b3c4d5e6f7a8b9c0d1e2f3a4b5c6d7e8f";
constexpr int kBurst = 50000;
// Events appended one at a time, each only after the reader has the one before, for the latency
// figures.
constexpr int kPaced = 2000;

// State shared by the engine thread and the HTTP callbacks: the mutex and condition variable guard
// reader_ready and last_read, and the two time vectors are indexed by seq and sized before either
// side starts.
struct Shared {
  std::mutex mutex;
  std::condition_variable changed;
  bool reader_ready = false;
  long long last_read = -1;
  std::vector<Clock::time_point> appended;  // by seq
  std::vector<Clock::time_point> read;      // by seq
};

double ms(Clock::duration d) {
  return std::chrono::duration<double, std::milli>(d).count();
}

}  // namespace

int main() {
  char pattern[] = "/tmp/tessary-bench-XXXXXX";
  const char* made = ::mkdtemp(pattern);
  if (made == nullptr) return 1;
  const fs::path dir(made);
  fs::create_directories(dir / "project");

  // Seqs: 0 queued, 1 running, then the burst, then the paced events, then the last state.
  const long long burst_first = 2, paced_first = burst_first + kBurst, total = paced_first + kPaced + 1;
  Shared shared;
  // With kBurst 50000 and kPaced 2000, the burst is seqs 2 to 50001, the paced events are 50002 to
  // 52001, the last state is 52002, and total is 52003.
  shared.appended.resize(static_cast<std::size_t>(total));
  shared.read.resize(static_cast<std::size_t>(total));
  const std::string delta(40, 'x');

  runs::RunManager::Options options;
  options.runs_dir = dir / "runs";
  options.state_dir = dir;
  options.projects = [&](const std::string& id) -> std::optional<runs::ProjectInfo> {
    return runs::ProjectInfo{id, "Bench", "", "done", dir / "project"};
  };
  options.engine = [&](const runs::RunRequest&, const runs::RunProject&, runs::RunChannel& channel) {
    {
      std::unique_lock lock(shared.mutex);
      // The engine holds off until the reader's response has begun, so the burst is timed against
      // a connected reader.
      shared.changed.wait(lock, [&] { return shared.reader_ready; });
    }
    const runs::Json event{{"type", "text_delta"}, {"delta", delta}};
    for (int i = 0; i < kBurst; ++i) {
      // The time is taken before emit, so the append itself counts toward the latency.
      const auto at = Clock::now();
      const long long seq = channel.emit(event);
      shared.appended[static_cast<std::size_t>(seq)] = at;
    }
    for (int i = 0; i < kPaced; ++i) {
      {
        std::unique_lock lock(shared.mutex);
        // Paced event i waits for seq paced_first + i - 1; for i = 0 that is 50001, the last burst
        // event, so pacing starts only once the whole burst is read.
        shared.changed.wait(lock, [&] { return shared.last_read >= paced_first + i - 1; });
      }
      const auto at = Clock::now();
      const long long seq = channel.emit(event);
      shared.appended[static_cast<std::size_t>(seq)] = at;
    }
    return runs::EngineOutcome::completed;
  };
  runs::RunManager manager(std::move(options));

  Router router;
  runs::add_run_routes(router, manager);
  ServerOptions server_options;
  server_options.token = kToken;
  Server server(std::move(server_options), std::move(router));
  const std::uint16_t port = server.bind();
  std::thread serving([&] { server.listen(); });

  // The projects callback answers for any id, so p1 resolves to the temporary project folder.
  const std::string id = manager.create(
      runs::parse_run_request(runs::Json{{"prompt", "bench"}, {"projectId", "p1"}, {"engine", "pi"}}));
  httplib::Client client("127.0.0.1", port);
  // Get blocks for the whole benchmark, so the read timeout has to cover all of it.
  client.set_read_timeout(std::chrono::seconds(120));
  std::string pending;
  const auto result = client.Get(
      "/runs/" + id + "/events?since=-1&token=" + kToken,
      [&](const httplib::Response&) {
        {
          std::lock_guard lock(shared.mutex);
          shared.reader_ready = true;
        }
        shared.changed.notify_all();
        return true;
      },
      [&](const char* data, std::size_t size) {
        // Each frame completed by this chunk gets the same read time.
        const auto now = Clock::now();
        // A frame can span chunks, so bytes accumulate until a blank line closes a frame.
        pending.append(data, size);
        std::size_t start = 0;
        long long newest = -1;
        for (std::size_t end; (end = pending.find("\n\n", start)) != std::string::npos; start = end + 2) {
          // A match past end belongs to a later frame, so this frame has no seq and is skipped.
          const std::size_t at = pending.find("\"seq\":", start);
          if (at == std::string::npos || at > end) continue;
          // Six is the length of "seq":, so atoll starts at the number.
          const long long seq = std::atoll(pending.c_str() + at + 6);
          if (seq >= 0 && seq < total) shared.read[static_cast<std::size_t>(seq)] = now;
          newest = std::max(newest, seq);
        }
        // Only whole frames are dropped; a trailing partial frame waits for the next chunk.
        pending.erase(0, start);
        if (newest >= 0) {
          {
            std::lock_guard lock(shared.mutex);
            shared.last_read = std::max(shared.last_read, newest);
          }
          shared.changed.notify_all();
        }
        return true;
      });
  if (!result) {
    std::fprintf(stderr, "bench: the stream failed\n");
    return 1;
  }

  const auto burst_start = shared.appended[static_cast<std::size_t>(burst_first)];
  // The burst ends when the reader gets its last event, seq paced_first - 1.
  const auto burst_end = shared.read[static_cast<std::size_t>(paced_first - 1)];
  // For example, 50000 events read 2.5 s after the first append gives 20000 events/s.
  const double per_second = kBurst / std::chrono::duration<double>(burst_end - burst_start).count();
  std::vector<double> latency;
  for (long long seq = paced_first; seq < paced_first + kPaced; ++seq) {
    latency.push_back(
        ms(shared.read[static_cast<std::size_t>(seq)] - shared.appended[static_cast<std::size_t>(seq)]));
  }
  std::sort(latency.begin(), latency.end());
  const auto at = [&](double share) {
    // Rounds the rank down: with 2000 samples, p50 is index 999 (0.5 × 1999 truncated) and p99 is
    // index 1979.
    return latency[static_cast<std::size_t>(share * (latency.size() - 1))];
  };

  std::printf("\nrun event stream (one run, one reader over HTTP, events of %zu bytes)\n", delta.size());
  std::printf("  events/s             %10.0f   (burst of %d, append to read)\n", per_second, kBurst);
  std::printf("  append→read p50 ms   %10.3f   (%d events, one at a time)\n", at(0.5), kPaced);
  std::printf("  append→read p99 ms   %10.3f\n", at(0.99));

  // The manager goes first; the server then gets three seconds to stop before its thread is joined
  // and the temporary directory is removed.
  manager.shutdown();
  server.stop(std::chrono::milliseconds(3000));
  serving.join();
  std::error_code ignored;
  fs::remove_all(dir, ignored);
  return 0;
}
