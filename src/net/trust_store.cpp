#include "net/trust_store.h"

#include <openssl/x509.h>
#include <openssl/x509_vfy.h>

#include <string>
#include <vector>

namespace zelk::netdetail {

namespace {

// The bundle's certificates and CRLs, encoded one after another in `der`. Written once, before
// the lookup is first asked; read by any number of handshakes at once afterwards.
struct Bundle {
  struct Item {
    X509_LOOKUP_TYPE type;  // X509_LU_X509 or X509_LU_CRL
    unsigned long name;     // the hash of its subject (a CRL: its issuer)
    size_t offset, size;
  };
  std::string der;
  std::vector<Item> items;
};

unsigned long nameHash(const X509_NAME* name) {
  return X509_NAME_hash_ex(name, nullptr, nullptr, nullptr);
}

// Adds the object the bundle holds at `item` to `store` when its name is `name`.
bool addIfNamed(X509_STORE* store, const Bundle& b, const Bundle::Item& item,
                const X509_NAME* name) {
  const auto* p = reinterpret_cast<const unsigned char*>(b.der.data() + item.offset);
  const long size = static_cast<long>(item.size);
  bool added = false;
  if (item.type == X509_LU_X509) {
    X509* x = d2i_X509_AUX(nullptr, &p, size);
    added =
        x && X509_NAME_cmp(X509_get_subject_name(x), name) == 0 && X509_STORE_add_cert(store, x);
    X509_free(x);
  } else {
    X509_CRL* crl = d2i_X509_CRL(nullptr, &p, size);
    added =
        crl && X509_NAME_cmp(X509_CRL_get_issuer(crl), name) == 0 && X509_STORE_add_crl(store, crl);
    X509_CRL_free(crl);
  }
  return added;
}

// The lookup: adds what the bundle holds under `name` to the store, then answers as OpenSSL's
// lookups do, with the store's object, whose reference the caller takes itself.
int bySubject(X509_LOOKUP* lookup, X509_LOOKUP_TYPE type, const X509_NAME* name, X509_OBJECT* ret) {
  const auto* b = static_cast<const Bundle*>(X509_LOOKUP_get_method_data(lookup));
  X509_STORE* store = X509_LOOKUP_get_store(lookup);
  if (!b || !store || (type != X509_LU_X509 && type != X509_LU_CRL)) return 0;
  const unsigned long hash = nameHash(name);
  bool any = false;
  for (const Bundle::Item& item : b->items) {
    if (item.type == type && item.name == hash) any |= addIfNamed(store, *b, item, name);
  }
  if (!any || !X509_STORE_lock(store)) return 0;
  int ok = 0;
  if (X509_OBJECT* held =
          X509_OBJECT_retrieve_by_subject(X509_STORE_get0_objects(store), type, name)) {
    if (type == X509_LU_X509) {
      X509* x = X509_OBJECT_get0_X509(held);
      ok = X509_OBJECT_set1_X509(ret, x);
      if (ok) X509_free(x);
    } else {
      X509_CRL* crl = X509_OBJECT_get0_X509_CRL(held);
      ok = X509_OBJECT_set1_X509_CRL(ret, crl);
      if (ok) X509_CRL_free(crl);
    }
  }
  X509_STORE_unlock(store);
  return ok;
}

X509_LOOKUP_METHOD* bundleMethod() {
  static X509_LOOKUP_METHOD* m = [] {
    X509_LOOKUP_METHOD* made = X509_LOOKUP_meth_new("zelk CA bundle");
    if (!made) return made;
    X509_LOOKUP_meth_set_get_by_subject(made, bySubject);
    X509_LOOKUP_meth_set_free(made, [](X509_LOOKUP* lookup) {
      delete static_cast<Bundle*>(X509_LOOKUP_get_method_data(lookup));
    });
    return made;
  }();
  return m;
}

// Appends the DER of `o` (a certificate with its trust settings, or a CRL) to the bundle.
bool encode(const X509_OBJECT* o, Bundle& b) {
  const X509_LOOKUP_TYPE type = X509_OBJECT_get_type(o);
  X509* x = type == X509_LU_X509 ? X509_OBJECT_get0_X509(o) : nullptr;
  X509_CRL* crl = type == X509_LU_CRL ? X509_OBJECT_get0_X509_CRL(o) : nullptr;
  if (!x && !crl) return false;
  const int size = x ? i2d_X509_AUX(x, nullptr) : i2d_X509_CRL(crl, nullptr);
  if (size <= 0) return false;
  const size_t offset = b.der.size();
  b.der.resize(offset + static_cast<size_t>(size));
  auto* p = reinterpret_cast<unsigned char*>(b.der.data() + offset);
  if ((x ? i2d_X509_AUX(x, &p) : i2d_X509_CRL(crl, &p)) != size) {
    b.der.resize(offset);
    return false;
  }
  b.items.push_back({type, nameHash(x ? X509_get_subject_name(x) : X509_CRL_get_issuer(crl)),
                     offset, static_cast<size_t>(size)});
  return true;
}

// Moves what the store holds into the bundle: the objects it encodes leave the store, any
// other stays in it.
void moveInto(X509_STORE* store, Bundle& b) {
  if (!X509_STORE_lock(store)) return;
  STACK_OF(X509_OBJECT)* objects = X509_STORE_get0_objects(store);
  for (int i = sk_X509_OBJECT_num(objects) - 1; i >= 0; i--) {
    if (encode(sk_X509_OBJECT_value(objects, i), b)) {
      X509_OBJECT_free(sk_X509_OBJECT_delete(objects, i));
    }
  }
  X509_STORE_unlock(store);
  b.der.shrink_to_fit();
  b.items.shrink_to_fit();
}

}  // namespace

void setDefaultTrust(SSL_CTX* ctx) {
  X509_STORE* store = SSL_CTX_get_cert_store(ctx);
  X509_LOOKUP_METHOD* method = bundleMethod();
  // First in the store's lookups, before those the default paths add: the hashed directory is
  // asked only for a name the bundle lacks, as before.
  X509_LOOKUP* lookup = method ? X509_STORE_add_lookup(store, method) : nullptr;
  auto* bundle = new Bundle;
  if (!lookup || !X509_LOOKUP_set_method_data(lookup, bundle)) {
    delete bundle;
    SSL_CTX_set_default_verify_paths(ctx);
    return;
  }
  // The default paths load the bundle file into the store and add the directory's lookups,
  // which load nothing yet: what the store holds now is the bundle.
  SSL_CTX_set_default_verify_paths(ctx);
  moveInto(store, *bundle);
}

}  // namespace zelk::netdetail
