// The trust store kept as the bundle's encodings: a chain is verified with the same outcome
// as against the store OpenSSL loads from the same bundle and hashed directory.
#include "net/trust_store.h"

#include <gtest/gtest.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <latch>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "scoped_env.h"
#include "temp_home.h"

namespace zelk::testing {

namespace {

struct Free {
  void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }
  void operator()(X509* x) const { X509_free(x); }
  void operator()(X509_CRL* c) const { X509_CRL_free(c); }
  void operator()(SSL_CTX* c) const { SSL_CTX_free(c); }
};
using Key = std::unique_ptr<EVP_PKEY, Free>;
using Cert = std::unique_ptr<X509, Free>;
using Ctx = std::unique_ptr<SSL_CTX, Free>;

void addExt(X509* x, X509* issuer, int nid, const char* value) {
  X509V3_CTX v;
  X509V3_set_ctx(&v, issuer, x, nullptr, nullptr, 0);
  X509_EXTENSION* e = X509V3_EXT_conf_nid(nullptr, &v, nid, value);
  ASSERT_NE(e, nullptr);
  X509_add_ext(x, e, -1);
  X509_EXTENSION_free(e);
}

// A certificate for `cn` with `key`, signed by `issuer` (itself when null) with `issuerKey`.
Cert makeCert(const std::string& cn, EVP_PKEY* key, X509* issuer, EVP_PKEY* issuerKey,
              long serial) {
  Cert x(X509_new());
  X509_set_version(x.get(), X509_VERSION_3);
  ASN1_INTEGER_set(X509_get_serialNumber(x.get()), serial);
  X509_gmtime_adj(X509_getm_notBefore(x.get()), -3600);
  X509_gmtime_adj(X509_getm_notAfter(x.get()), 86400);
  X509_set_pubkey(x.get(), key);
  X509_NAME_add_entry_by_txt(X509_get_subject_name(x.get()), "CN", MBSTRING_UTF8,
                             reinterpret_cast<const unsigned char*>(cn.c_str()), -1, -1, 0);
  X509* signer = issuer ? issuer : x.get();
  X509_set_issuer_name(x.get(), X509_get_subject_name(signer));
  addExt(x.get(), signer, NID_subject_key_identifier, "hash");
  if (issuer) {
    addExt(x.get(), signer, NID_authority_key_identifier, "keyid:always");
    addExt(x.get(), signer, NID_subject_alt_name, "DNS:panel.test");
  } else {
    addExt(x.get(), signer, NID_basic_constraints, "critical,CA:TRUE");
    addExt(x.get(), signer, NID_key_usage, "critical,keyCertSign,cRLSign");
  }
  X509_sign(x.get(), issuerKey, EVP_sha256());
  return x;
}

// What a memory BIO holds, freeing it.
std::string drain(BIO* b) {
  char* data = nullptr;
  const long size = BIO_get_mem_data(b, &data);
  std::string text(data, static_cast<size_t>(size));
  BIO_free(b);
  return text;
}

std::string pem(X509* x, bool withTrust = false) {
  BIO* b = BIO_new(BIO_s_mem());
  withTrust ? PEM_write_bio_X509_AUX(b, x) : PEM_write_bio_X509(b, x);
  return drain(b);
}

// `root` as a TRUSTED CERTIFICATE that accepts (or rejects) it for TLS servers.
std::string trustedPem(X509* root, bool accept) {
  Cert copy(X509_dup(root));
  ASN1_OBJECT* serverAuth = OBJ_nid2obj(NID_server_auth);
  accept ? X509_add1_trust_object(copy.get(), serverAuth)
         : X509_add1_reject_object(copy.get(), serverAuth);
  return pem(copy.get(), true);
}

// A CRL of `root` that revokes `serial`.
std::string revoking(X509* root, EVP_PKEY* rootKey, long serial) {
  std::unique_ptr<X509_CRL, Free> crl(X509_CRL_new());
  X509_CRL_set_version(crl.get(), 1);
  X509_CRL_set_issuer_name(crl.get(), X509_get_subject_name(root));
  ASN1_TIME* t = X509_gmtime_adj(nullptr, -60);
  X509_CRL_set1_lastUpdate(crl.get(), t);
  X509_gmtime_adj(t, 86400);
  X509_CRL_set1_nextUpdate(crl.get(), t);
  ASN1_TIME_free(t);
  X509_REVOKED* r = X509_REVOKED_new();
  ASN1_INTEGER* s = ASN1_INTEGER_new();
  ASN1_INTEGER_set(s, serial);
  X509_REVOKED_set_serialNumber(r, s);
  ASN1_INTEGER_free(s);
  ASN1_TIME* when = X509_gmtime_adj(nullptr, -30);
  X509_REVOKED_set_revocationDate(r, when);
  ASN1_TIME_free(when);
  X509_CRL_add0_revoked(crl.get(), r);
  X509_CRL_sort(crl.get());
  X509_CRL_sign(crl.get(), rootKey, EVP_sha256());
  BIO* b = BIO_new(BIO_s_mem());
  PEM_write_bio_X509_CRL(b, crl.get());
  return drain(b);
}

// The outcome of verifying `leaf` (for a TLS server) against `ctx`'s store.
int verify(SSL_CTX* ctx, X509* leaf, bool checkCrl) {
  X509_STORE_CTX* v = X509_STORE_CTX_new();
  X509_STORE_CTX_init(v, SSL_CTX_get_cert_store(ctx), leaf, nullptr);
  X509_STORE_CTX_set_default(v, "ssl_server");
  if (checkCrl) X509_STORE_CTX_set_flags(v, X509_V_FLAG_CRL_CHECK);
  X509_verify_cert(v);
  const int err = X509_STORE_CTX_get_error(v);
  X509_STORE_CTX_free(v);
  return err;
}

int heldObjects(SSL_CTX* ctx) {
  return sk_X509_OBJECT_num(X509_STORE_get0_objects(SSL_CTX_get_cert_store(ctx)));
}

class TrustStoreTest : public ::testing::Test {
 protected:
  TrustStoreTest()
      : rootKey_(EVP_EC_gen("P-256")),
        otherKey_(EVP_EC_gen("P-256")),
        leafKey_(EVP_EC_gen("P-256")),
        root_(makeCert("Panel Root", rootKey_.get(), nullptr, rootKey_.get(), 1)),
        impostor_(makeCert("Panel Root", otherKey_.get(), nullptr, otherKey_.get(), 2)),
        unrelated_(makeCert("Someone Else", otherKey_.get(), nullptr, otherKey_.get(), 3)),
        leaf_(makeCert("panel.test", leafKey_.get(), root_.get(), rootKey_.get(), 4)),
        otherLeaf_(makeCert("panel.test", leafKey_.get(), impostor_.get(), otherKey_.get(), 5)) {}

  // Points the default paths at a bundle of `pieces` and a hashed directory, holding the
  // root when `rootInDir`.
  void trust(const std::vector<std::string>& pieces, bool rootInDir) {
    const std::string bundle = home_.path() + "/bundle.pem";
    std::ofstream out(bundle, std::ios::trunc);
    for (const auto& p : pieces) out << p;
    out.close();
    const std::string dir = home_.path() + "/certs";
    std::filesystem::remove_all(dir);
    std::filesystem::create_directory(dir);
    if (rootInDir) {
      char name[16];
      std::snprintf(name, sizeof name, "%08lx.0", X509_subject_name_hash(root_.get()));
      std::ofstream(dir + "/" + name) << pem(root_.get());
    }
    env_.Set(X509_get_default_cert_file_env(), bundle);
    env_.Set(X509_get_default_cert_dir_env(), dir);
  }

  static Ctx newCtx() { return Ctx(SSL_CTX_new(TLS_client_method())); }

  TempHome home_;
  ScopedEnv env_;
  Key rootKey_, otherKey_, leafKey_;
  // The impostor has the root's name and a key of its own, and signs otherLeaf_.
  Cert root_, impostor_, unrelated_, leaf_, otherLeaf_;
};

TEST_F(TrustStoreTest, VerifiesAsTheLoadedStoreDoes) {
  const std::string malformed = "-----BEGIN CERTIFICATE-----\nAAAA\n-----END CERTIFICATE-----\n";
  struct Case {
    const char* name;
    std::vector<std::string> bundle;
    bool rootInDir;
    bool checkCrl;
    int want;
    X509* leaf = nullptr;  // leaf_ when null
  };
  const std::vector<Case> cases = {
      {"the root behind others",
       {pem(unrelated_.get()), pem(root_.get())},
       false,
       false,
       X509_V_OK},
      {"no root",
       {pem(unrelated_.get())},
       false,
       false,
       X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT_LOCALLY},
      {"the root and another of its name",
       {pem(impostor_.get()), pem(root_.get())},
       false,
       false,
       X509_V_OK},
      {"the other of the root's name",
       {pem(impostor_.get()), pem(root_.get())},
       false,
       false,
       X509_V_OK,
       otherLeaf_.get()},
      {"the root in the directory only", {pem(unrelated_.get())}, true, false, X509_V_OK},
      {"the root trusted for servers", {trustedPem(root_.get(), true)}, false, false, X509_V_OK},
      {"the root rejected for servers",
       {trustedPem(root_.get(), false)},
       false,
       false,
       X509_V_ERR_CERT_REJECTED},
      {"the leaf revoked",
       {pem(root_.get()), revoking(root_.get(), rootKey_.get(), 4)},
       false,
       true,
       X509_V_ERR_CERT_REVOKED},
      {"the leaf not revoked",
       {pem(root_.get()), revoking(root_.get(), rootKey_.get(), 9)},
       false,
       true,
       X509_V_OK},
      {"a malformed block: nothing of the file",
       {pem(root_.get()), malformed},
       false,
       false,
       X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT_LOCALLY},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    trust(c.bundle, c.rootInDir);
    Ctx loaded = newCtx();
    SSL_CTX_set_default_verify_paths(loaded.get());
    Ctx compact = newCtx();
    netdetail::setDefaultTrust(compact.get());
    EXPECT_EQ(heldObjects(compact.get()), 0);  // nothing parsed until a chain asks
    X509* leaf = c.leaf ? c.leaf : leaf_.get();
    EXPECT_EQ(verify(loaded.get(), leaf, c.checkCrl), c.want);
    EXPECT_EQ(verify(compact.get(), leaf, c.checkCrl), c.want);
    // Asked again, from what the first verification added to the store.
    EXPECT_EQ(verify(compact.get(), leaf, c.checkCrl), c.want);
  }
}

// Handshakes on many threads share one context: each lookup adds the same certificates, and
// every verification still finds them.
TEST_F(TrustStoreTest, ConcurrentVerifications) {
  trust({pem(unrelated_.get()), pem(impostor_.get()), pem(root_.get())}, false);
  Ctx compact = newCtx();
  netdetail::setDefaultTrust(compact.get());
  constexpr int kThreads = 8;
  std::latch start(kThreads);
  std::vector<int> failures(kThreads);
  std::vector<std::thread> threads;
  for (int i = 0; i < kThreads; i++) {
    threads.emplace_back([&, i] {
      start.arrive_and_wait();
      for (int n = 0; n < 20; n++) failures[i] += verify(compact.get(), leaf_.get(), false) != 0;
    });
  }
  for (auto& t : threads) t.join();
  for (int i = 0; i < kThreads; i++) EXPECT_EQ(failures[i], 0) << "thread " << i;
}

}  // namespace
}  // namespace zelk::testing
