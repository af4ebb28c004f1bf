// What the updater tests build on: signing keys made on the spot, a release server on 127.0.0.1 running on
// the test's main context, a scratch folder that also serves as HOME, tar.gz payloads and folder snapshots.
#pragma once

#include <libsoup/soup.h>
#include <sodium.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "gobject.hpp"
#include "minisign.hpp"

namespace tessary::testing {

namespace fs = std::filesystem;

// Uses libsodium's original alphabet with padding. sodium_init returns early once done, so calling
// it every time is cheap, and a failure aborts the test process.
inline std::string base64(std::string_view bytes) {
  if (sodium_init() < 0) std::abort();
  // ENCODED_LEN counts the terminating zero that sodium_bin2base64 writes, so the string is one
  // byte too long until the resize below.
  std::string out(sodium_base64_ENCODED_LEN(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(bytes.data()),
                    bytes.size(), sodium_base64_VARIANT_ORIGINAL);
  out.resize(out.size() - 1);  // the terminating zero
  return out;
}

// Views an array's bytes as characters without copying; the view is valid only while the array
// lives.
template <std::size_t N>
std::string_view bytes_of(const std::array<std::uint8_t, N>& data) {
  return {reinterpret_cast<const char*>(data.data()), N};
}

// A minisign signature taken apart, so that a test can alter one piece and put the text together again.
struct SignatureParts {
  std::string algorithm;  // "ED" (prehashed) or "Ed" (legacy)
  minisign::KeyId key_id;
  // Ed25519 signature over the payload, or over its hash in the prehashed form.
  std::array<std::uint8_t, 64> signature;
  std::string trusted_comment;
  // Signature over the signature bytes followed by the trusted comment, so changing the comment
  // alone breaks it.
  std::array<std::uint8_t, 64> global_signature;

  // The text of a .minisig file.
  std::string text(std::string_view eol = "\n") const {
    // The signature line is 2 algorithm bytes, the 8-byte key id and the 64-byte signature: 74
    // bytes, base64-encoded as one.
    std::string line = algorithm + std::string(bytes_of(key_id)) + std::string(bytes_of(signature));
    // Four lines, each ended by eol, so a test can produce CRLF text; field encodes this whole
    // text once more for the manifest.
    return "untrusted comment: signature from minisign secret key" + std::string(eol) + base64(line) +
           std::string(eol) + "trusted comment: " + trusted_comment + std::string(eol) +
           base64(bytes_of(global_signature)) + std::string(eol);
  }
  // What a release manifest carries.
  std::string field(std::string_view eol = "\n") const { return base64(text(eol)); }
};

// Each instance holds a fresh key pair under a chosen key id, so two keys can share an id while
// their secrets differ.
class TestKey {
 public:
  explicit TestKey(minisign::KeyId id) : id_(id) {
    if (sodium_init() < 0) std::abort();
    crypto_sign_keypair(public_.data(), secret_.data());
  }

  // The public key setting: base64 of the key file's text.
  std::string setting(std::string_view eol = "\n") const {
    // The key line is "Ed", the 8-byte id and the 32-byte public key, 42 bytes before encoding.
    std::string line = "Ed" + std::string(bytes_of(id_)) + std::string(bytes_of(public_));
    // The setting is base64 of the two-line key text, so, like the signature field, it is encoded
    // twice.
    return base64("untrusted comment: minisign public key 0123456789ABCDEF" + std::string(eol) +
                  base64(line) + std::string(eol));
  }

  SignatureParts sign(std::string_view data, bool prehashed = true,
                      std::string trusted_comment = "timestamp:1700000000\tfile:tessary.tar.gz") const {
    // Field order follows SignatureParts: algorithm, key id, signature, trusted comment, global
    // signature.
    SignatureParts parts{prehashed ? "ED" : "Ed", id_, {}, std::move(trusted_comment), {}};
    std::string message(data);
    // The prehashed form signs the 64-byte BLAKE2b digest of the data, the legacy form the data
    // itself.
    if (prehashed) {
      std::array<std::uint8_t, crypto_generichash_BYTES_MAX> digest;
      crypto_generichash(digest.data(), digest.size(), reinterpret_cast<const unsigned char*>(data.data()),
                         data.size(), nullptr, 0);
      message = std::string(bytes_of(digest));
    }
    sign_raw(parts.signature, message);
    // Made after the main signature, since it covers that signature's bytes.
    sign_raw(parts.global_signature, std::string(bytes_of(parts.signature)) + parts.trusted_comment);
    return parts;
  }

 private:
  void sign_raw(std::array<std::uint8_t, 64>& out, const std::string& message) const {
    // A detached signature with no length output; the 64-byte array holds crypto_sign_BYTES.
    crypto_sign_detached(out.data(), nullptr, reinterpret_cast<const unsigned char*>(message.data()),
                         message.size(), secret_.data());
  }

  minisign::KeyId id_;
  std::array<std::uint8_t, crypto_sign_PUBLICKEYBYTES> public_;
  std::array<std::uint8_t, crypto_sign_SECRETKEYBYTES> secret_;
};

// An HTTP server on 127.0.0.1 that answers each path with a set response.
class ReleaseServer {
 public:
  enum class Body {
    Whole,    // with a Content-Length
    Chunked,  // in pieces, without a length
    Stalled,  // the first piece, then nothing more
  };
  struct Response {
    unsigned status = 200;
    std::string body;
    Body mode = Body::Whole;
    std::string type = "application/octet-stream";
  };

  // Listening on port 0 lets the system pick a free port, read back from the first listening URI.
  // A failure aborts, since no test could run without the server.
  ReleaseServer() : server_(adopt(soup_server_new(nullptr, nullptr))) {
    ErrorSlot error;
    if (!soup_server_listen_local(server_.get(), 0, SOUP_SERVER_LISTEN_IPV4_ONLY, error.out())) {
      std::fprintf(stderr, "the test server cannot listen: %s\n", error.message().c_str());
      std::abort();
    }
    GSList* uris = soup_server_get_uris(server_.get());
    port_ = g_uri_get_port(static_cast<GUri*>(uris->data));
    g_slist_free_full(uris, reinterpret_cast<GDestroyNotify>(g_uri_unref));
    // A null path routes every request to handle with this object as its data; server_ is a
    // member, so that data lives as long as the server.
    soup_server_add_handler(server_.get(), nullptr, handle, this, nullptr);
  }

  // A later call for the same path replaces the response, which lets one server answer a sequence
  // of cases.
  void serve(const std::string& path, Response response) { responses_[path] = std::move(response); }
  std::string url(const std::string& path) const {
    return "http://127.0.0.1:" + std::to_string(port_) + path;
  }
  // Counts every request to a path, including those answered 404.
  int requests(const std::string& path) const {
    auto it = counts_.find(path);
    return it == counts_.end() ? 0 : it->second;
  }

 private:
  static void handle(SoupServer*, SoupServerMessage* message, const char* path, GHashTable*, gpointer data) {
    auto* self = static_cast<ReleaseServer*>(data);
    // Counted before the lookup, so paths with no response show up in requests too.
    ++self->counts_[path];
    auto found = self->responses_.find(path);
    if (found == self->responses_.end()) {
      soup_server_message_set_status(message, SOUP_STATUS_NOT_FOUND, nullptr);
      return;
    }
    const Response& response = found->second;
    soup_server_message_set_status(message, response.status, nullptr);
    // A 204 gets no body at all, whatever body was set.
    if (response.status == SOUP_STATUS_NO_CONTENT) return;
    if (response.mode == Body::Whole) {
      soup_server_message_set_response(message, response.type.c_str(), SOUP_MEMORY_COPY, response.body.data(),
                                       response.body.size());
      return;
    }
    SoupMessageHeaders* headers = soup_server_message_get_response_headers(message);
    // Chunked and Stalled bodies go out without a length in 10000-byte pieces; 250000 bytes make
    // 25 pieces.
    soup_message_headers_set_encoding(headers, SOUP_ENCODING_CHUNKED);
    soup_message_headers_set_content_type(headers, response.type.c_str(), nullptr);
    SoupMessageBody* body = soup_server_message_get_response_body(message);
    const std::size_t piece = 10000;
    for (std::size_t at = 0; at < response.body.size(); at += piece) {
      std::size_t size = std::min(piece, response.body.size() - at);
      soup_message_body_append(body, SOUP_MEMORY_COPY, response.body.data() + at, size);
      // Stalled returns after the first piece without completing the body, so the download stays
      // open with only 10000 bytes received.
      if (response.mode == Body::Stalled) return;
    }
    // Ends the chunked body; an empty Chunked body is completed at once.
    soup_message_body_complete(body);
  }

  GObjectPtr<SoupServer> server_;
  unsigned port_ = 0;
  std::map<std::string, Response> responses_;
  std::map<std::string, int> counts_;
};

// A temporary folder that is also HOME and the XDG folders for the test's lifetime.
class Scratch {
 public:
  Scratch() {
    // g_mkdtemp replaces the XXXXXX in the buffer itself and returns that buffer, so pattern must
    // be a writable string that lives until root_ has copied it.
    std::string pattern = (fs::temp_directory_path() / "updater-test-XXXXXX").string();
    root_ = g_mkdtemp(pattern.data());
    fs::path home = root_ / "home";
    // HOME and each XDG folder point inside the root, so the code under test writes nowhere else.
    // The variables are process-wide, and the destructor leaves them set.
    const std::pair<const char*, fs::path> folders[] = {
        {"HOME", home},
        {"XDG_DATA_HOME", home / ".local" / "share"},
        {"XDG_CONFIG_HOME", home / ".config"},
        {"XDG_CACHE_HOME", home / ".cache"},
        {"XDG_STATE_HOME", home / ".local" / "state"},
        {"XDG_RUNTIME_DIR", home / ".runtime"},
    };
    for (const auto& [name, folder] : folders) {
      fs::create_directories(folder);
      setenv(name, folder.c_str(), 1);
    }
    // Only the local GIO backend, and no proxy from the environment, so requests go straight to
    // the test server.
    setenv("GIO_USE_VFS", "local", 1);
    for (const char* proxy :
         {"http_proxy", "https_proxy", "HTTP_PROXY", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"}) {
      unsetenv(proxy);
    }
  }
  ~Scratch() {
    // The error_code form keeps the destructor from throwing when removal fails.
    std::error_code ec;
    fs::remove_all(root_, ec);
  }
  const fs::path& root() const { return root_; }

 private:
  fs::path root_;
};

// Creates missing parents and truncates, then sets exactly 0755 or 0644, whatever the umask made.
inline void write_file(const fs::path& path, const std::string& content, bool executable = false) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary | std::ios::trunc) << content;
  fs::permissions(path, executable ? fs::perms(0755) : fs::perms(0644));
}

// Reads the whole file as bytes; a missing file gives an empty string.
inline std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream out;
  out << in.rdbuf();
  return out.str();
}

// A tar.gz of `members` taken from `folder`; with `as_given` their names are stored exactly as written
// (absolute names and "..", which tar otherwise strips).
inline std::string pack(const fs::path& folder, const std::vector<std::string>& members,
                        bool as_given = false) {
  // The archive is written beside folder under its name plus .tar.gz, read back and deleted, so
  // only its bytes remain.
  fs::path out = folder.parent_path() / (folder.filename().string() + ".tar.gz");
  // -C makes member names relative to folder.
  std::vector<std::string> args{"tar", "-czf", out.string(), "-C", folder.string()};
  // Keeps a leading "/" and ".." components, which tar strips by default.
  if (as_given) args.push_back("--absolute-names");
  args.insert(args.end(), members.begin(), members.end());
  std::vector<char*> argv;
  for (auto& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);
  gint status = 0;
  ErrorSlot error;
  // Runs tar found on PATH and aborts if it cannot start or exits with failure.
  if (!g_spawn_sync(nullptr, argv.data(), nullptr, G_SPAWN_SEARCH_PATH, nullptr, nullptr, nullptr, nullptr,
                    &status, error.out()) ||
      !g_spawn_check_wait_status(status, nullptr)) {
    std::fprintf(stderr, "tar failed: %s\n", error.message().c_str());
    std::abort();
  }
  std::string bytes = read_file(out);
  fs::remove(out);
  return bytes;
}

// Every entry under `root` with its kind, mode bits and content, for byte-exact comparisons.
inline std::map<std::string, std::string> snapshot(const fs::path& root) {
  // A map keeps names sorted, so two snapshots compare equal only when every entry matches.
  std::map<std::string, std::string> out;
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    std::string name = fs::relative(entry.path(), root).string();
    // symlink_status describes a link itself, so links are recorded by target rather than
    // followed.
    auto status = entry.symlink_status();
    // Permission bits as a decimal number: 0644 is 420 and 0755 is 493.
    std::string mode = std::to_string(static_cast<unsigned>(status.permissions()));
    if (fs::is_symlink(status)) {
      out[name] = "link " + fs::read_symlink(entry.path()).string();
    } else if (fs::is_directory(status)) {
      out[name] = "folder " + mode;
    } else {
      out[name] = "file " + mode + " " + read_file(entry.path());
    }
  }
  return out;
}

// The names in a folder, sorted.
inline std::vector<std::string> names_in(const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename().string());
  // Sorted so that comparisons with a fixed list do not depend on directory order.
  std::sort(names.begin(), names.end());
  return names;
}

// Iterates the main context until `condition` holds. A generous guard ends a wait that would otherwise
// hang the test run; it is not a measure of speed.
template <typename Condition>
bool iterate_until(Condition condition) {
  bool gave_up = false;
  // The timer fires on the default context after 60 seconds. Each iteration blocks until some
  // source is ready, so the timer also ensures the loop wakes when nothing else happens.
  guint guard = g_timeout_add_seconds(
      60,
      [](gpointer flag) -> gboolean {
        *static_cast<bool*>(flag) = true;
        return G_SOURCE_REMOVE;
      },
      &gave_up);
  while (!condition() && !gave_up) g_main_context_iteration(nullptr, TRUE);
  // A timer that fired has already removed itself by returning G_SOURCE_REMOVE, so only an unfired
  // guard is removed here.
  if (!gave_up) g_source_remove(guard);
  // Checked once more, so a wait that gave up just as the condition became true still counts as
  // met.
  return condition();
}

}  // namespace tessary::testing
