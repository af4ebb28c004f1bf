/*
 * Keeps a self-signed P-256 authority and a server certificate it signs as PEM files in one
 * folder, and hands out the server chain and key for a list of IPv4 addresses.
 * load_or_make_authority reuses the stored authority only when both files parse, the key matches
 * and the end is more than seven days away; otherwise it makes a new pair, writes it and removes
 * the old server certificate. server_for then reuses the stored server files only under the same
 * checks plus an exact match of the stored address list and issuance by the current authority.
 * Both public calls hold mutex_, so one call at a time reads and writes the folder through this
 * object. Every OpenSSL refusal becomes Error failed through fail.
 */
#include "headset/local_authority.hpp"

#include <fcntl.h>
#include <openssl/bn.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>
#include <sys/stat.h>

#include <algorithm>
#include <ctime>
#include <memory>
#include <system_error>
#include <utility>

#include "util/atomic_file.hpp"
#include "util/domain_error.hpp"

namespace tessary::agent {
namespace {

namespace fs = std::filesystem;

// Deleter that calls the OpenSSL free function given as a template argument, so each handle alias
// below releases its object with the matching free call.
template <class T, void (*Free)(T*)>
struct Freeing {
  void operator()(T* p) const { Free(p); }
};
using Key = std::unique_ptr<EVP_PKEY, Freeing<EVP_PKEY, EVP_PKEY_free>>;
using Cert = std::unique_ptr<X509, Freeing<X509, X509_free>>;
using Bio = std::unique_ptr<BIO, Freeing<BIO, BIO_free_all>>;
using Number = std::unique_ptr<BIGNUM, Freeing<BIGNUM, BN_free>>;
using Extension = std::unique_ptr<X509_EXTENSION, Freeing<X509_EXTENSION, X509_EXTENSION_free>>;

// X509_gmtime_adj takes an offset in seconds, so day counts are multiplied by this; 3650 days is
// 315,360,000 seconds, which fits in a long.
constexpr long kDay = 24 * 60 * 60;
constexpr long kAuthorityDays = 3650;
// Browsers refuse server certificates valid for longer than this, whoever signed them.
constexpr long kServerDays = 397;
// A server certificate this close to its end is made anew rather than reused.
constexpr long kRenewDays = 7;

// Takes the earliest queued OpenSSL error for the message, then clears the whole queue so leftover
// entries do not show up in a later failure; it always throws.
[[noreturn]] void fail(const std::string& what) {
  std::string detail;
  if (const unsigned long code = ERR_get_error(); code != 0) {
    char text[256];
    ERR_error_string_n(code, text, sizeof text);
    detail = std::string(" (") + text + ")";
  }
  ERR_clear_error();
  throw Error(ErrorKind::failed,
              "Tessary could not make the certificate for sharing on the network: " + what + detail + ".");
}

// Yields null when OpenSSL cannot make the key, which becomes a thrown Error here rather than a
// null handle.
Key new_key() {
  Key key(EVP_EC_gen("P-256"));
  if (!key) fail("no key could be made");
  return key;
}

// Writes the private key unencrypted (no cipher, no passphrase); the file's 0600 mode is what
// limits who reads it.
std::string to_pem(EVP_PKEY* key) {
  Bio bio(BIO_new(BIO_s_mem()));
  if (!bio || PEM_write_bio_PrivateKey(bio.get(), key, nullptr, nullptr, 0, nullptr, nullptr) != 1)
    fail("the key could not be written");
  char* data = nullptr;
  const long size = BIO_get_mem_data(bio.get(), &data);
  // The data pointer belongs to the memory BIO, so it is copied into a string before the Bio is
  // freed.
  return std::string(data, static_cast<std::size_t>(size));
}

std::string to_pem(X509* cert) {
  Bio bio(BIO_new(BIO_s_mem()));
  if (!bio || PEM_write_bio_X509(bio.get(), cert) != 1) fail("the certificate could not be written");
  char* data = nullptr;
  const long size = BIO_get_mem_data(bio.get(), &data);
  return std::string(data, static_cast<std::size_t>(size));
}

// Returns null instead of throwing on text that does not parse, and clears the error queue, so
// callers treat null as "make anew" and a later fail reports only its own error.
Key key_from_pem(const std::string& pem) {
  Bio bio(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())));
  Key key(bio ? PEM_read_bio_PrivateKey(bio.get(), nullptr, nullptr, nullptr) : nullptr);
  ERR_clear_error();
  return key;
}

Cert cert_from_pem(const std::string& pem) {
  Bio bio(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())));
  Cert cert(bio ? PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr) : nullptr);
  ERR_clear_error();
  return cert;
}

// The context carries issuer and subject so that values such as "hash" and "keyid:always" can be
// computed; -1 appends the extension at the end.
void add_extension(X509* cert, X509V3_CTX& context, int nid, const std::string& value) {
  Extension extension(X509V3_EXT_conf_nid(nullptr, &context, nid, value.c_str()));
  if (!extension || X509_add_ext(cert, extension.get(), -1) != 1) fail("an extension was refused");
}

// A certificate for `key` named `common_name`, signed by `issuer` (itself when null) with `issuer_key`.
Cert make_certificate(EVP_PKEY* key, const std::string& common_name, X509* issuer, EVP_PKEY* issuer_key,
                      long days, const std::vector<std::pair<int, std::string>>& extensions) {
  // Version numbers count from zero, so 2 marks an X.509 v3 certificate, which is what allows
  // extensions.
  Cert cert(X509_new());
  if (!cert || X509_set_version(cert.get(), 2) != 1) fail("no certificate could be made");
  // A random serial, kept positive: a browser refuses two certificates of one issuer with the same serial.
  unsigned char serial[16];
  if (RAND_bytes(serial, sizeof serial) != 1) fail("no random serial number");
  // With the top bit clear the number stays below 2^127, so its DER encoding needs no leading zero
  // byte and stays within 16 bytes.
  serial[0] &= 0x7f;
  Number number(BN_bin2bn(serial, sizeof serial, nullptr));
  if (!number || BN_to_ASN1_INTEGER(number.get(), X509_get_serialNumber(cert.get())) == nullptr)
    fail("the serial number was refused");
  // An hour back, for a headset whose clock runs a little behind.
  X509_gmtime_adj(X509_getm_notBefore(cert.get()), -60 * 60);
  // For a server certificate this is 397 * 86400 = 34,300,800 seconds from now.
  X509_gmtime_adj(X509_getm_notAfter(cert.get()), days * kDay);
  if (X509_set_pubkey(cert.get(), key) != 1) fail("the key was refused");
  X509_NAME* name = X509_get_subject_name(cert.get());
  X509_NAME_add_entry_by_txt(name, "O", MBSTRING_UTF8, reinterpret_cast<const unsigned char*>("Tessary"), -1,
                             -1, 0);
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_UTF8,
                             reinterpret_cast<const unsigned char*>(common_name.c_str()), -1, -1, 0);
  // With no issuer the certificate names itself as issuer, which makes it self-signed.
  if (X509_set_issuer_name(cert.get(), issuer ? X509_get_subject_name(issuer) : name) != 1)
    fail("the issuer was refused");
  X509V3_CTX context;
  X509V3_set_ctx_nodb(&context);
  // The issuer in the context must be the authority's certificate so that "keyid:always" can copy
  // its subject key identifier; the authority's own list adds that identifier.
  X509V3_set_ctx(&context, issuer ? issuer : cert.get(), cert.get(), nullptr, nullptr, 0);
  for (const auto& [nid, value] : extensions) add_extension(cert.get(), context, nid, value);
  // Signing comes after every field and extension is set, since a change after it would not be
  // covered by the signature.
  if (X509_sign(cert.get(), issuer_key, EVP_sha256()) <= 0) fail("the certificate could not be signed");
  return cert;
}

// Writes a file only the user may read, through a temporary so that a half-written key is never read.
void write_private(const fs::path& file, const std::string& content) {
  // An exception from either the write or the mode change becomes Error failed; the permissions
  // are replaced outright, leaving owner read and write only.
  try {
    write_file_atomically(file, content);
    fs::permissions(file, fs::perms::owner_read | fs::perms::owner_write, fs::perm_options::replace);
  } catch (const std::exception& error) {
    throw Error(ErrorKind::failed, "Tessary could not keep the certificate for sharing on the network: " +
                                       std::string(error.what()));
  }
}

std::string joined(const std::vector<std::string>& addresses) {
  std::string text;
  for (const std::string& address : addresses) text += address + "\n";
  return text;
}

// X509_cmp_time returns 0 when it cannot compare and a negative value when the end falls at or
// before now plus seven days; both count as ending soon, so the certificate is made anew.
bool ends_soon(X509* cert) {
  std::time_t soon = std::time(nullptr) + kRenewDays * kDay;
  return X509_cmp_time(X509_get0_notAfter(cert), &soon) <= 0;
}

}  // namespace

// cert_pem keeps the text as read or written, so it can be appended to a chain without encoding
// again.
struct LocalAuthority::Authority {
  Key key;
  Cert cert;
  std::string cert_pem;
};

LocalAuthority::LocalAuthority(fs::path folder) : folder_(std::move(folder)) {}

LocalAuthority::Authority LocalAuthority::load_or_make_authority() {
  std::error_code error;
  // Failures here are ignored; a folder that cannot be made or restricted shows up when
  // write_private throws.
  fs::create_directories(folder_, error);
  fs::permissions(folder_, fs::perms::owner_all, fs::perm_options::replace, error);
  const fs::path key_file = folder_ / "authority.key";
  const fs::path cert_file = authority_certificate_file();
  const auto key_pem = read_file(key_file);
  const auto cert_pem = read_file(cert_file);
  if (key_pem && cert_pem) {
    Authority authority{key_from_pem(*key_pem), cert_from_pem(*cert_pem), *cert_pem};
    if (authority.key && authority.cert &&
        X509_check_private_key(authority.cert.get(), authority.key.get()) == 1 &&
        !ends_soon(authority.cert.get())) {
      return authority;
    }
    // Clears what a failed key check queued, so a later fail does not report it.
    ERR_clear_error();
  }
  Authority authority;
  authority.key = new_key();
  // Self-signed, CA:TRUE with pathlen:0: it may sign end certificates but no further authorities.
  authority.cert = make_certificate(authority.key.get(), "Tessary local authority", nullptr,
                                    authority.key.get(), kAuthorityDays,
                                    {{NID_basic_constraints, "critical,CA:TRUE,pathlen:0"},
                                     {NID_key_usage, "critical,keyCertSign,cRLSign"},
                                     {NID_subject_key_identifier, "hash"}});
  authority.cert_pem = to_pem(authority.cert.get());
  write_private(key_file, to_pem(authority.key.get()));
  write_private(cert_file, authority.cert_pem);
  // Server certificates of an earlier authority are of no use now.
  fs::remove(folder_ / "server.crt", error);
  return authority;
}

// May make and write a new authority, and so drop the stored server certificate.
std::string LocalAuthority::authority_pem() {
  std::lock_guard lock(mutex_);
  return load_or_make_authority().cert_pem;
}

LocalAuthority::ServerIdentity LocalAuthority::server_for(const std::vector<std::string>& addresses) {
  // Checked before the lock and before any file is touched, so an empty list leaves the folder
  // unchanged.
  if (addresses.empty())
    throw Error(ErrorKind::invalid, "There is no network address to make a certificate for.");
  std::lock_guard lock(mutex_);
  // Loaded first, so an authority just made anew has already removed server.crt and forces a new
  // server certificate below.
  Authority authority = load_or_make_authority();
  const fs::path key_file = folder_ / "server.key";
  const fs::path cert_file = folder_ / "server.crt";
  const fs::path names_file = folder_ / "server.addresses";

  const auto names = read_file(names_file);
  const auto key_pem = read_file(key_file);
  const auto cert_pem = read_file(cert_file);
  if (names && *names == joined(addresses) && key_pem && cert_pem) {
    Cert cert = cert_from_pem(*cert_pem);
    Key key = key_from_pem(*key_pem);
    if (cert && key && X509_check_private_key(cert.get(), key.get()) == 1 && !ends_soon(cert.get()) &&
        X509_check_issued(authority.cert.get(), cert.get()) == X509_V_OK) {
      // The chain is the stored server certificate followed by the authority's, as a client needs
      // both to build the path.
      return {*cert_pem + authority.cert_pem, *key_pem};
    }
    ERR_clear_error();
  }

  std::string alt_names;
  for (const std::string& address : addresses) alt_names += (alt_names.empty() ? "IP:" : ",IP:") + address;
  Key key = new_key();
  Cert cert = make_certificate(key.get(), "Tessary preview on " + addresses.front(), authority.cert.get(),
                               authority.key.get(), kServerDays,
                               {{NID_basic_constraints, "critical,CA:FALSE"},
                                {NID_key_usage, "critical,digitalSignature,keyEncipherment"},
                                {NID_ext_key_usage, "serverAuth"},
                                {NID_subject_key_identifier, "hash"},
                                {NID_authority_key_identifier, "keyid:always"},
                                {NID_subject_alt_name, alt_names}});
  // The files take the key first and the address list last. If writing stops after the key, the
  // old certificate no longer matches it, and the next call makes a new pair.
  ServerIdentity identity{to_pem(cert.get()), to_pem(key.get())};
  write_private(key_file, identity.key_pem);
  write_private(cert_file, identity.chain_pem);
  write_private(names_file, joined(addresses));
  // The authority is appended only after writing, so server.crt holds the server certificate
  // alone, which is what the reuse check parses.
  identity.chain_pem += authority.cert_pem;
  return identity;
}

}  // namespace tessary::agent
