#include "support/test_certificates.hpp"

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <system_error>

#ifndef FENNOW_OPENSSL_COMMAND
#error "FENNOW_OPENSSL_COMMAND comes from the build"
#endif

namespace fennow::update::testing {
namespace {

class CertificateFolder {
 public:
  CertificateFolder() {
    // mkdtemp replaces the trailing XXXXXX in place with a unique suffix, so the name must be a
    // writable string.
    std::string name = (std::filesystem::temp_directory_path() / "fennow-update-certs.XXXXXX").string();
    if (::mkdtemp(name.data()) == nullptr) throw std::runtime_error("no folder for the test certificates");
    files_.folder = name;
    files_.ca = files_.folder / "ca.pem";
    files_.server_chain = files_.folder / "server.pem";
    files_.server_key = files_.folder / "server.key";
    files_.other_chain = files_.folder / "other.pem";
    files_.other_key = files_.folder / "other.key";

    const std::filesystem::path ca_key = files_.folder / "ca.key";
    // The CA is created first because both sign calls need its certificate and key; 36500 days
    // keeps it valid for any test run.
    run("req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -keyout " + quoted(ca_key) + " -out " +
        quoted(files_.ca) + " -days 36500 -subj /CN=Fennow-Test-CA -addext basicConstraints=critical,CA:TRUE" +
        " -addext keyUsage=critical,keyCertSign,cRLSign");
    sign("server", "DNS:localhost,IP:127.0.0.1", files_.server_chain, files_.server_key, ca_key);
    sign("other", "DNS:other.test", files_.other_chain, files_.other_key, ca_key);
  }
  CertificateFolder(const CertificateFolder&) = delete;
  CertificateFolder& operator=(const CertificateFolder&) = delete;
  // Errors are ignored so removal never throws during static destruction.
  ~CertificateFolder() {
    std::error_code ignored;
    std::filesystem::remove_all(files_.folder, ignored);
  }

  [[nodiscard]] const TestCertificates& files() const noexcept { return files_; }

 private:
  // Single quotes stop the shell splitting a path that contains spaces.
  static std::string quoted(const std::filesystem::path& path) { return "'" + path.string() + "'"; }

  void run(const std::string& arguments) const {
    // A stream, not a chain of string additions: GCC 12 reads the inlined chain as out of bounds.
    std::ostringstream command_text;
    command_text << FENNOW_OPENSSL_COMMAND << " " << arguments << " >>" << quoted(files_.folder / "openssl.log")
                 << " 2>&1";
    const std::string command = command_text.str();
    // A throw here escapes the constructor and skips the destructor, so the folder and openssl.log
    // remain for inspection.
    if (std::system(command.c_str()) != 0) throw std::runtime_error("openssl failed: " + command);  // NOLINT
  }

  void sign(const std::string& name, const std::string& alt_names, const std::filesystem::path& chain,
            const std::filesystem::path& key, const std::filesystem::path& ca_key) const {
    const std::filesystem::path request = files_.folder / (name + ".csr");
    const std::filesystem::path extensions = files_.folder / (name + ".ext");
    // The extension file must exist before the x509 step reads it through -extfile.
    std::ofstream(extensions) << "subjectAltName=" << alt_names
                              << "\nbasicConstraints=CA:FALSE\nextendedKeyUsage=serverAuth\n";
    run("req -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -keyout " + quoted(key) + " -out " + quoted(request) +
        " -subj /CN=" + name);
    run("x509 -req -in " + quoted(request) + " -CA " + quoted(files_.ca) + " -CAkey " + quoted(ca_key) +
        " -CAcreateserial -out " + quoted(chain) + " -days 36500 -extfile " + quoted(extensions));
  }

  TestCertificates files_;
};

}  // namespace

const TestCertificates& test_certificates() {
  // If construction throws, the static stays uninitialized and the next call tries again.
  static const CertificateFolder folder;
  return folder.files();
}

}  // namespace fennow::update::testing
