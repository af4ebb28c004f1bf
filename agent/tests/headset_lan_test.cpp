// Sharing a preview on the network over HTTPS. The certificates are checked on their own; the sharing
// itself only inside a network namespace made for the test (a veth pair with private addresses), never on
// this computer's real addresses: the service runs in the namespace, and the page is fetched from outside
// through the veth address with the local authority trusted.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>
#include <sched.h>
#include <sys/stat.h>
#include <unistd.h>

#include <boost/asio.hpp>
#include <boost/asio/ssl.hpp>
#include <cstdlib>
#include <functional>
#include <nlohmann/json.hpp>
#include <random>
#include <set>
#include <thread>

#include "headset/local_authority.hpp"
#include "headset_support.hpp"
#include "service_fixture.hpp"
#include "temp_dir.hpp"
#include "util/unique_fd.hpp"

namespace tessary::agent::testing {
namespace {

namespace fs = std::filesystem;
namespace asio = boost::asio;
namespace ssl = asio::ssl;
using tcp = asio::ip::tcp;
using nlohmann::json;
using Reply = ReplyOf<json>;

struct CertFree {
  void operator()(X509* cert) const { X509_free(cert); }
};
using Cert = std::unique_ptr<X509, CertFree>;

Cert first_cert(const std::string& pem) {
  std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())),
                                                BIO_free);
  return Cert(PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr));
}

// The IP addresses a certificate names (its subjectAltName entries of type IP), as text.
std::set<std::string> ip_names(X509* cert) {
  std::set<std::string> names;
  auto* list = static_cast<GENERAL_NAMES*>(X509_get_ext_d2i(cert, NID_subject_alt_name, nullptr, nullptr));
  for (int i = 0; list != nullptr && i < sk_GENERAL_NAME_num(list); ++i) {
    const GENERAL_NAME* name = sk_GENERAL_NAME_value(list, i);
    if (name->type != GEN_IPADD || name->d.iPAddress->length != 4) continue;
    const unsigned char* b = name->d.iPAddress->data;
    names.insert(std::to_string(b[0]) + "." + std::to_string(b[1]) + "." + std::to_string(b[2]) + "." +
                 std::to_string(b[3]));
  }
  GENERAL_NAMES_free(list);
  return names;
}

// Whether `cert` verifies against `authority` alone, as a server certificate.
bool signed_by(X509* cert, X509* authority) {
  std::unique_ptr<X509_STORE, decltype(&X509_STORE_free)> store(X509_STORE_new(), X509_STORE_free);
  X509_STORE_add_cert(store.get(), authority);
  std::unique_ptr<X509_STORE_CTX, decltype(&X509_STORE_CTX_free)> context(X509_STORE_CTX_new(),
                                                                          X509_STORE_CTX_free);
  X509_STORE_CTX_init(context.get(), store.get(), cert, nullptr);
  X509_STORE_CTX_set_purpose(context.get(), X509_PURPOSE_SSL_SERVER);
  return X509_verify_cert(context.get()) == 1;
}

unsigned mode_of(const fs::path& path) {
  struct stat info {};
  ::stat(path.c_str(), &info);
  return info.st_mode & 0777;
}

TEST(LocalAuthority, ServerCertificatesNameTheAddressesAndTheAuthorityIsKept) {
  TempDir dir;
  const fs::path folder = dir.path() / "state" / "headset";
  LocalAuthority authority(folder);
  const auto first = authority.server_for({"10.1.2.3", "192.168.1.5"});
  const std::string authority_pem = authority.authority_pem();
  const Cert ca = first_cert(authority_pem);
  const Cert server = first_cert(first.chain_pem);
  ASSERT_TRUE(ca && server);
  EXPECT_EQ(ip_names(server.get()), (std::set<std::string>{"10.1.2.3", "192.168.1.5"}));
  EXPECT_TRUE(signed_by(server.get(), ca.get()));
  EXPECT_NE(first.chain_pem.find(authority_pem), std::string::npos) << "the chain carries the authority";
  EXPECT_EQ(X509_check_ca(ca.get()), 1);
  EXPECT_EQ(X509_check_ca(server.get()), 0);

  // Private: only the user reads the keys or the folder.
  EXPECT_EQ(mode_of(folder), 0700u);
  for (const auto& entry : fs::directory_iterator(folder)) EXPECT_EQ(mode_of(entry.path()), 0600u) << entry;

  // The same addresses keep the same certificate, also in a later service; new ones get a new one from the
  // same authority.
  LocalAuthority later(folder);
  EXPECT_EQ(later.server_for({"10.1.2.3", "192.168.1.5"}).chain_pem, first.chain_pem);
  const auto moved = later.server_for({"10.9.9.9"});
  EXPECT_NE(moved.chain_pem, first.chain_pem);
  const Cert moved_cert = first_cert(moved.chain_pem);
  EXPECT_EQ(ip_names(moved_cert.get()), std::set<std::string>{"10.9.9.9"});
  EXPECT_TRUE(signed_by(moved_cert.get(), ca.get()));
  EXPECT_EQ(later.authority_pem(), authority_pem);

  // A damaged authority is made anew rather than trusted.
  write_file(folder / "authority.key", "not a key");
  LocalAuthority repaired(folder);
  const Cert renewed = first_cert(repaired.authority_pem());
  EXPECT_NE(X509_cmp(renewed.get(), ca.get()), 0);
  EXPECT_TRUE(signed_by(first_cert(repaired.server_for({"10.9.9.9"}).chain_pem).get(), renewed.get()));
}

// --- Inside a network namespace ---------------------------------------------------------------------------

int quiet(const std::string& command) {
  return std::system((command + " >/dev/null 2>&1").c_str());
}

// A network namespace with one veth pair: `inside` in the namespace, `outside` here, both on a private /24
// of their own. Removed on destruction, whatever happened.
class Namespace {
 public:
  Namespace() {
    std::random_device random;
    const unsigned tag = random() & 0xffffff;
    char hex[8];
    std::snprintf(hex, sizeof hex, "%06x", tag);
    name_ = "tsy-" + std::to_string(::getpid()) + "-" + hex;
    veth_ = std::string("tsv") + hex;
    const std::string net = "10.213." + std::to_string(tag % 250 + 2);
    inside = net + ".1";
    outside = net + ".2";
    if (quiet("ip netns add " + name_) != 0) return;
    made_ = true;
    const std::string in = "ip netns exec " + name_ + " ";
    ok_ = quiet("ip link add " + veth_ + "a type veth peer name " + veth_ + "b") == 0 &&
          quiet("ip link set " + veth_ + "b netns " + name_) == 0 &&
          quiet("ip addr add " + outside + "/24 dev " + veth_ + "a") == 0 &&
          quiet("ip link set " + veth_ + "a up") == 0 &&
          quiet(in + "ip addr add " + inside + "/24 dev " + veth_ + "b") == 0 &&
          quiet(in + "ip link set " + veth_ + "b up") == 0 && quiet(in + "ip link set lo up") == 0;
  }
  ~Namespace() {
    if (!made_) return;
    quiet("ip link del " + veth_ + "a");
    quiet("ip netns del " + name_);
  }
  Namespace(const Namespace&) = delete;
  Namespace& operator=(const Namespace&) = delete;

  bool ready() const { return made_ && ok_; }
  std::string path() const { return "/run/netns/" + name_; }

  std::string inside;
  std::string outside;

 private:
  std::string name_;
  std::string veth_;
  bool made_ = false;
  bool ok_ = false;
};

// Moves this thread into another network namespace until destruction; what it starts meanwhile (the
// service) lives there.
class Entered {
 public:
  explicit Entered(const std::string& path)
      : home_(::open("/proc/thread-self/ns/net", O_RDONLY | O_CLOEXEC)) {
    const UniqueFd target(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    entered_ = home_ && target && ::setns(target.get(), CLONE_NEWNET) == 0;
  }
  ~Entered() {
    if (entered_) ::setns(home_.get(), CLONE_NEWNET);
  }
  Entered(const Entered&) = delete;
  Entered& operator=(const Entered&) = delete;

  bool entered() const { return entered_; }
  // Runs `work` on a thread back in the namespace this one came from: a device on the network.
  void outside(const std::function<void()>& work) const {
    std::thread device([&] {
      if (::setns(home_.get(), CLONE_NEWNET) != 0) {
        ADD_FAILURE() << "cannot leave the test's namespace";
        return;
      }
      work();
    });
    device.join();
  }

 private:
  UniqueFd home_;
  bool entered_ = false;
};

// A TLS connection from a device that trusts only `authority_file` and checks that the certificate names
// `ip`. Reads give up after the test's patience instead of hanging.
struct DeviceConnection {
  DeviceConnection(const std::string& ip, std::uint16_t port, const fs::path& authority_file)
      : context(ssl::context::tls_client), stream(io, context) {
    context.load_verify_file(authority_file.string());
    stream.set_verify_mode(ssl::verify_peer);
    stream.set_verify_callback(ssl::host_name_verification(ip));
    stream.lowest_layer().connect(tcp::endpoint(asio::ip::make_address_v4(ip), port));
    const timeval patience{static_cast<long>(kPatience.count()), 0};
    ::setsockopt(stream.lowest_layer().native_handle(), SOL_SOCKET, SO_RCVTIMEO, &patience, sizeof patience);
    stream.handshake(ssl::stream_base::client);
  }

  void send(const std::string& text) { asio::write(stream, asio::buffer(text)); }

  // Reads until `marker` arrives (or the connection ends); returns what came.
  std::string read_until(const std::string& marker) {
    std::string got;
    char chunk[4096];
    while (got.find(marker) == std::string::npos) {
      boost::system::error_code error;
      const std::size_t n = stream.read_some(asio::buffer(chunk), error);
      if (error) break;
      got.append(chunk, n);
    }
    return got;
  }

  std::set<std::string> certificate_ips() {
    X509* peer = SSL_get_peer_certificate(stream.native_handle());
    std::set<std::string> names = ip_names(peer);
    X509_free(peer);
    return names;
  }

  asio::io_context io;
  ssl::context context;
  ssl::stream<tcp::socket> stream;
};

bool refuses(const std::string& ip, std::uint16_t port) {
  asio::io_context io;
  tcp::socket socket(io);
  boost::system::error_code error;
  socket.connect(tcp::endpoint(asio::ip::make_address_v4(ip), port), error);
  return error == asio::error::connection_refused;
}

class HeadsetLan : public ServiceFixture {
 protected:
  void SetUp() override {
    if (::geteuid() != 0)
      GTEST_SKIP() << "network namespaces need root; sharing on the network is not tested";
    network_.emplace();
    if (!network_->ready()) {
      GTEST_SKIP() << "a network namespace with a veth pair cannot be made here (ip netns); sharing on the "
                      "network is not tested";
    }
    entered_.emplace(network_->path());
    ASSERT_TRUE(entered_->entered()) << "cannot enter the test's network namespace";
    write_file(templates_ / "scene-developer" / "index.html", "<p>scene</p>");
    env_["TESSARY_TEMPLATES_DIR"] = templates_.string();
    ASSERT_NO_FATAL_FAILURE(start());
  }
  void TearDown() override {
    agent_.reset();  // the service goes before the namespace it lives in
    entered_.reset();
    network_.reset();
  }

  Reply call(const std::string& method, const std::string& path, const std::string& body = "") {
    return reply_of<json>(send(method, path, body));
  }

  std::string previewable_project(const std::string& name) {
    const json project = create_project(name, "scene-developer");
    const std::string id = project.value("id", "");
    install_standin_vite(project.value("path", ""));
    EXPECT_TRUE(wait_until([&] {
      const std::string install = call("GET", "/projects/" + id).body.value("install", "");
      return install != "pending" && install != "running";
    }));
    return id;
  }

  fs::path authority_file() const { return dir_.path() / "home" / ".tessary" / "headset" / "authority.crt"; }

  std::optional<Namespace> network_;
  std::optional<Entered> entered_;
};

TEST_F(HeadsetLan, SharesOverHttpsOnTheNetworkAddressUntilStopped) {
  const std::string id = previewable_project("Scene");
  EXPECT_EQ(call("GET", "/projects/" + id + "/headset").body, json::object());

  const Reply shared = call("POST", "/projects/" + id + "/headset/lan");
  ASSERT_EQ(shared.status, 200) << shared.body;
  // The namespace's one network address, never loopback.
  const json urls = shared.body["lan"]["urls"];
  ASSERT_EQ(urls.size(), 1u) << shared.body;
  const std::string url = urls[0];
  const std::string prefix = "https://" + network_->inside + ":";
  ASSERT_EQ(url.rfind(prefix, 0), 0u) << url;
  ASSERT_EQ(url.back(), '/');
  const auto port = static_cast<std::uint16_t>(std::stoi(url.substr(prefix.size())));
  EXPECT_EQ(call("GET", "/projects/" + id + "/headset").body, shared.body);
  ASSERT_TRUE(fs::exists(authority_file())) << "the authority is kept in the state folder";
  EXPECT_EQ(mode_of(authority_file()), 0600u);

  entered_->outside([&] {
    // A page, with the authority trusted and the address checked against the certificate.
    DeviceConnection page(network_->inside, port, authority_file());
    EXPECT_EQ(page.certificate_ips(), std::set<std::string>{network_->inside});
    page.send("GET /src/main.js HTTP/1.1\r\nHost: " + network_->inside + "\r\nConnection: close\r\n\r\n");
    const std::string answer = page.read_until("main.js");
    EXPECT_EQ(answer.rfind("HTTP/1.1 200", 0), 0u) << answer;
    EXPECT_NE(answer.find("preview of "), std::string::npos) << answer;

    // The hot-reload socket: the upgrade passes, then bytes flow both ways.
    DeviceConnection socket(network_->inside, port, authority_file());
    socket.send("GET /?token=hmr HTTP/1.1\r\nHost: " + network_->inside +
                "\r\nUpgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Version: 13\r\n"
                "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n\r\n");
    const std::string upgraded = socket.read_until("\r\n\r\n");
    EXPECT_EQ(upgraded.rfind("HTTP/1.1 101", 0), 0u) << upgraded;
    socket.send("hot update 1");
    EXPECT_EQ(socket.read_until("hot update 1"), "hot update 1");
  });

  // Sharing again on the same addresses keeps the address.
  EXPECT_EQ(call("POST", "/projects/" + id + "/headset/lan").body, shared.body);

  const Reply stopped = call("DELETE", "/projects/" + id + "/headset/lan");
  ASSERT_EQ(stopped.status, 200);
  EXPECT_EQ(stopped.body, (json{{"stopped", true}}));
  EXPECT_EQ(call("GET", "/projects/" + id + "/headset").body, json::object());
  entered_->outside([&] { EXPECT_TRUE(refuses(network_->inside, port)); });
  EXPECT_EQ(call("DELETE", "/projects/" + id + "/headset/lan").body, (json{{"stopped", false}}));
}

TEST_F(HeadsetLan, SharingEndsWithTheProjectAndWithTheService) {
  const std::string doomed = previewable_project("Doomed");
  const std::string kept = previewable_project("Kept");
  auto port_of = [&](const std::string& id) {
    const Reply shared = call("POST", "/projects/" + id + "/headset/lan");
    EXPECT_EQ(shared.status, 200) << shared.body;
    const json urls = shared.body["lan"]["urls"];
    const std::string url = urls.empty() ? std::string(":0") : urls[0].get<std::string>();
    return static_cast<std::uint16_t>(std::stoi(url.substr(url.rfind(':') + 1)));
  };
  const std::uint16_t doomed_port = port_of(doomed);
  const std::uint16_t kept_port = port_of(kept);
  EXPECT_NE(doomed_port, kept_port);

  ASSERT_EQ(call("DELETE", "/projects/" + doomed).status, 200);
  entered_->outside([&] {
    EXPECT_TRUE(refuses(network_->inside, doomed_port));
    EXPECT_FALSE(refuses(network_->inside, kept_port));
  });

  agent_->send_signal(SIGTERM);
  ASSERT_TRUE(agent_->wait_exit());
  entered_->outside([&] { EXPECT_TRUE(refuses(network_->inside, kept_port)); });
}

}  // namespace
}  // namespace tessary::agent::testing
