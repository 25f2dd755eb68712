// The trust store of the transport's TLS context: OpenSSL's default verify paths (the CA
// bundle file and the hashed directory of the system, or SSL_CERT_FILE and SSL_CERT_DIR), the
// bundle kept in the certificates' DER encoding and parsed a subject at a time when a chain
// asks for it. Loaded by OpenSSL, every certificate of the bundle stays parsed for the life of
// the context, some 6 KB each (0.9 MB for a system bundle); the encodings take a sixth of it.
//
// A chain is verified exactly as against the loaded store: a lookup by name adds to the store
// every certificate (or CRL) of the bundle with that subject (or issuer), with its trust
// settings, before the hashed directory is asked, as the loaded store answered from what it
// held before asking the directory. The bundle is read once, when the store is made.
#pragma once

#include <openssl/ssl.h>

namespace zelk::netdetail {

// Sets the default verify paths on `ctx`, the bundle read into the compact form above. A path
// that fails to load adds nothing, as with SSL_CTX_set_default_verify_paths.
void setDefaultTrust(SSL_CTX* ctx);

}  // namespace zelk::netdetail
