/*
 * Starts the agent as a child process and follows its output. spawn_sidecar makes a fresh token,
 * builds the command with port "0" and attaches a SidecarWatcher. The watcher's handle turns a
 * "PORT=" stdout line into a SidecarReady, stores it in SidecarState and emits it as
 * sidecar-ready; every other line is logged. Sidecar and SidecarState each guard a single value
 * with a mutex. The decoding and trimming helpers work on UTF-8, so Unicode white space is trimmed
 * and invalid bytes never reach the log.
 */
#include "sidecar.hpp"

#include <glib.h>
#include <sodium.h>

#include "log.hpp"

namespace tessary {

void Sidecar::store(std::shared_ptr<ChildProcess> child) {
  std::lock_guard lock(lock_);
  child_ = std::move(child);
}

std::shared_ptr<ChildProcess> Sidecar::take() {
  std::lock_guard lock(lock_);
  // Leaves the slot empty, so a second take returns null.
  return std::exchange(child_, nullptr);
}

void SidecarState::store(SidecarReady ready) {
  std::lock_guard lock(lock_);
  ready_ = std::move(ready);
}

std::optional<SidecarReady> SidecarState::get() {
  std::lock_guard lock(lock_);
  return ready_;
}

std::string random_token() {
  // A negative result means libsodium cannot be used; the caller gets an exception instead of a
  // token.
  if (sodium_init() < 0) throw std::runtime_error("the secure random source is not available");
  unsigned char bytes[32];
  randombytes_buf(bytes, sizeof bytes);
  char hex[sizeof bytes * 2 + 1];
  sodium_bin2hex(hex, sizeof hex, bytes, sizeof bytes);
  // The raw bytes are wiped from the stack, leaving only the hex copy.
  sodium_memzero(bytes, sizeof bytes);
  // sodium_bin2hex puts a terminating NUL in the last byte of `hex`; the length given here leaves
  // it out.
  return std::string(hex, sizeof bytes * 2);
}

std::optional<std::uint16_t> parse_ready_line(std::string_view line) {
  constexpr std::string_view kPrefix = "PORT=";
  if (!line.starts_with(kPrefix)) return std::nullopt;
  std::string_view digits = line.substr(kPrefix.size());
  // One leading plus sign is allowed: "PORT=+8080" gives 8080, while "PORT=+" is empty after it
  // and is refused.
  if (digits.starts_with('+')) digits.remove_prefix(1);
  if (digits.empty()) return std::nullopt;
  std::uint32_t value = 0;
  for (char c : digits) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<std::uint32_t>(c - '0');
    // Checked after every digit, so a long run of digits stops before the 32-bit value can wrap;
    // "PORT=65536" fails at its last digit.
    if (value > 65535) return std::nullopt;
  }
  return static_cast<std::uint16_t>(value);
}

std::string decode_lossy(std::string_view bytes) {
  return take_string(g_utf8_make_valid(bytes.data(), static_cast<gssize>(bytes.size())));
}

namespace {

// Length of the white space at the start (forward) or end (backward) of valid UTF-8 text.
size_t space_prefix(std::string_view text) {
  const char* p = text.data();
  const char* end = text.data() + text.size();
  while (p < end) {
    gunichar c = g_utf8_get_char(p);
    if (!g_unichar_isspace(c)) break;
    p = g_utf8_next_char(p);
  }
  return static_cast<size_t>(p - text.data());
}

// Steps back one UTF-8 character at a time; find_prev_char returns null once `p` is at the start,
// which also ends the loop.
size_t without_space_suffix(std::string_view text) {
  const char* begin = text.data();
  const char* p = text.data() + text.size();
  while (p > begin) {
    const char* prev = g_utf8_find_prev_char(begin, p);
    if (!prev || !g_unichar_isspace(g_utf8_get_char(prev))) break;
    p = prev;
  }
  return static_cast<size_t>(p - begin);
}

}  // namespace

std::string trim_end(std::string_view text) {
  return std::string(text.substr(0, without_space_suffix(text)));
}

std::string trim(std::string_view text) {
  std::string_view rest = text.substr(space_prefix(text));
  return trim_end(rest);
}

void SidecarWatcher::handle(const ChildEvent& event) {
  auto logger = log::sidecar();
  if (const auto* out = std::get_if<StdoutLine>(&event)) {
    // Decoded before trimming because the helpers walk UTF-8 and require valid input.
    std::string line = decode_lossy(out->bytes);
    std::string trimmed = trim(line);
    // Lines that start with PORT= after trimming are never logged as output, whether or not they
    // are valid.
    if (trimmed.starts_with("PORT=")) {
      auto port = parse_ready_line(trimmed);
      if (!port) return;  // an invalid ready line is dropped without a trace
      logger->info("ready on 127.0.0.1:{}", *port);
      // The token in the record is the watcher's own, never anything read from the line.
      SidecarReady ready{*port, token_};
      state_.store(ready);
      try {
        emit_("sidecar-ready", ready.to_json());
      } catch (...) {
        // The client also asks sidecar_info, so a lost event is harmless.
      }
      return;
    }
    logger->info("{}", trim_end(line));
  } else if (const auto* err = std::get_if<StderrLine>(&event)) {
    logger->warn("{}", trim_end(decode_lossy(err->bytes)));
  } else if (const auto* ended = std::get_if<Terminated>(&event)) {
    std::string code = ended->code ? std::to_string(*ended->code) : "none";
    std::string signal = ended->signal ? std::to_string(*ended->signal) : "none";
    logger->warn("terminated: code {} signal {}", code, signal);
  }
  // Read errors are ignored.
}

ChildProcess::Command agent_command(const SidecarLaunch& launch, const std::string& token,
                                    const std::string& port) {
  // The token goes in the environment, never on the command line where process listings show it.
  ChildProcess::Command command{
      launch.executable,
      {"--port", port},
      {{"TESSARY_SIDECAR_TOKEN", token},
       {"TESSARY_PARENT_PID", std::to_string(launch.parent_pid)},
       {"TESSARY_TEMPLATES_DIR", launch.templates.string()}},
  };
  // With no hosted URL the variable is left out rather than set to an empty value.
  if (!launch.hosted_url.empty()) command.env.push_back({"TESSARY_HOSTED_URL", launch.hosted_url});
  return command;
}

bool spawn_sidecar(const SidecarLaunch& launch, Sidecar& sidecar, SidecarState& state, EmitEvent emit,
                   std::string& error) {
  // random_token throws when libsodium cannot start, and that exception leaves spawn_sidecar
  // instead of a false return.
  std::string token = random_token();
  // Shared with the event callback, so the watcher lives for as long as the child process's
  // handler keeps the callback.
  auto watcher = std::make_shared<SidecarWatcher>(state, std::move(emit), token);
  auto child = ChildProcess::spawn(
      agent_command(launch, token, "0"),
      {.event = [watcher](const ChildEvent& event) { watcher->handle(event); }, .ended = nullptr}, error);
  if (!child) return false;
  sidecar.store(std::move(child));
  return true;
}

}  // namespace tessary
