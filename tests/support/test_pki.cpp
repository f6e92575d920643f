/*
 * Builds a short-lived certificate chain by running openssl three times in a temporary directory:
 * a self-signed CA, then a server key with its signing request, then the certificate signed by
 * that CA. Each run reads files left by earlier ones, so their order is fixed. A process-wide
 * instance can be published to the application through an environment variable.
 */
#include "tests/support/test_pki.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>

namespace kivo::testing {

TestPki::TestPki() {
  const std::string d = dir_.path();
  // openssl does not create directories, and ca_file() lies in this one.
  std::filesystem::create_directories(d + "/dev-ca");
  const std::string ca_key = d + "/ca-key.pem";
  run_program({"openssl",
               "req",
               "-x509",
               "-newkey",
               "ec",
               "-pkeyopt",
               "ec_paramgen_curve:P-256",
               "-nodes",
               "-keyout",
               ca_key,
               "-out",
               ca_file(),
               "-days",
               "2",
               "-subj",
               "/CN=KIVO test CA",
               "-addext",
               "basicConstraints=critical,CA:TRUE",
               "-addext",
               "keyUsage=critical,keyCertSign,cRLSign"});
  const std::string csr = d + "/server.csr";
  run_program({"openssl", "req", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256", "-nodes",
               "-keyout", server_key_file(), "-out", csr, "-subj", "/CN=127.0.0.1"});
  const std::string ext = d + "/server.ext";
  // The temporary stream closes at the end of the statement, so the extensions are on disk before
  // openssl reads them.
  std::ofstream(ext) << "subjectAltName=IP:127.0.0.1,DNS:localhost\n"
                        "basicConstraints=critical,CA:FALSE\n"
                        "keyUsage=critical,digitalSignature\n"
                        "extendedKeyUsage=serverAuth\n";
  run_program({"openssl", "x509", "-req", "-in", csr, "-CA", ca_file(), "-CAkey", ca_key,
               "-CAcreateserial", "-out", server_cert_file(), "-days", "2", "-extfile", ext});
}

TestPki& install_test_pki() {
  // Made on the first call only; later calls return the same object, which is never deleted, so
  // the reference stays valid.
  static TestPki* const pki = [] {
    auto* made = new TestPki();
    setenv("KIVO_DATA_DIR", made->data_dir().c_str(), 1);
    return made;
  }();
  return *pki;
}

}  // namespace kivo::testing
