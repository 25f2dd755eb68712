// A self-signed certificate for the development panel's HTTPS, made at start.
#pragma once

#include <string>

#include "base/error.h"

namespace devpanel {

struct CertPair {
  std::string certPem;
  std::string keyPem;
};

// An EC P-256 key and a certificate for CN 127.0.0.1 with the subject alternative names
// IP:127.0.0.1, IP:::1 and DNS:localhost, valid from an hour ago for 30 days.
zelk::Result<CertPair> MakeSelfSigned();

}  // namespace devpanel
