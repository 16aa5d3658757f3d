#pragma once
// A throwaway certificate authority made at test time, and server certificates it signs, all
// written as PEM files into a folder the caller owns.
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace vkf::test {

struct LeafOptions {
    // DNS names and IP addresses for the subjectAltName; an entry that parses as an IP address
    // goes in as one.
    std::vector<std::string> names{"api.vk.com", "127.0.0.1"};
    bool expired = false;
    // Signed by its own key instead of the CA's.
    bool self_signed = false;
};

struct CertFiles {
    std::filesystem::path cert;
    std::filesystem::path key;
};

class TestCa {
  public:
    // Makes the CA and writes its certificate to <folder>/ca.pem (and its key to ca.key).
    explicit TestCa(std::filesystem::path folder);
    ~TestCa();
    TestCa(const TestCa&) = delete;
    TestCa& operator=(const TestCa&) = delete;
    TestCa(TestCa&&) = delete;
    TestCa& operator=(TestCa&&) = delete;

    [[nodiscard]] const std::filesystem::path& ca_file() const { return ca_file_; }

    // Writes <folder>/<stem>.pem and <folder>/<stem>.key.
    CertFiles issue(const std::string& stem, const LeafOptions& options = {});

  private:
    struct Keys;
    std::filesystem::path folder_;
    std::filesystem::path ca_file_;
    std::unique_ptr<Keys> keys_;
};

}  // namespace vkf::test
