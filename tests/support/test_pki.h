#pragma once

#include <string>

#include "tests/support/process.h"

namespace kivo::testing {

// A throwaway certificate authority and a server certificate it signed for 127.0.0.1 and
// localhost, made with openssl for one test run. The directory is laid out like the app's data
// directory, so pointing KIVO_DATA_DIR at it makes development builds trust the CA.
class TestPki {
 public:
  TestPki();
  const std::string& data_dir() const { return dir_.path(); }
  std::string ca_file() const { return dir_.path() + "/dev-ca/ca.pem"; }
  std::string server_cert_file() const { return dir_.path() + "/server-cert.pem"; }
  std::string server_key_file() const { return dir_.path() + "/server-key.pem"; }

 private:
  TempDir dir_;
};

// Makes the PKI and sets KIVO_DATA_DIR to it. Call from main before anything builds an HTTP
// client or starts threads.
TestPki& install_test_pki();

}  // namespace kivo::testing
