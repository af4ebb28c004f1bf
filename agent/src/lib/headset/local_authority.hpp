#pragma once

#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

namespace tessary::agent {

// The certificates behind sharing a preview on the local network. A headset's browser accepts only HTTPS
// for WebXR, and no public authority signs a certificate for a private address; so this computer is its
// own authority: a key and a self-signed certificate made once in `folder` and reused, and a server
// certificate signed by it that names the shared IP addresses. The server certificate is kept too, so that
// a headset that was told to proceed once is not asked again, and made anew when the addresses change or it
// nears its end. Every file is the user's alone (0600), the folder too (0700).
//
// Elliptic-curve keys (P-256): quick to make, and every headset browser speaks them.
class LocalAuthority {
 public:
  struct ServerIdentity {
    std::string chain_pem;  // the server certificate, then the authority's
    std::string key_pem;
  };

  explicit LocalAuthority(std::filesystem::path folder);

  // The server certificate and key for `addresses` (IPv4 text, at least one). Throws Error: failed when the
  // files cannot be written or OpenSSL refuses.
  ServerIdentity server_for(const std::vector<std::string>& addresses);

  // The authority's certificate (PEM), made when needed: what a device would trust to skip the warning.
  std::string authority_pem();

  std::filesystem::path authority_certificate_file() const { return folder_ / "authority.crt"; }

 private:
  struct Authority;
  Authority load_or_make_authority();

  std::filesystem::path folder_;
  std::mutex mutex_;
};

}  // namespace tessary::agent
