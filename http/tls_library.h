#pragma once
// OpenSSL's libssl, opened at run time on the first request: linking it outright would cost every
// start of the window time and memory for a program that may never search. This table holds the
// few functions the client calls, looked up once (libcrypto's come through libssl, which needs it),
// and the one TLS context every connection of the client starts from.
#include "base/shared_library.h"
#include "http/tls_settings.h"

#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509_vfy.h>

#include <memory>
#include <string>

namespace vkf {

struct TlsApi {
    decltype(&::TLS_client_method) client_method = nullptr;
    decltype(&::SSL_CTX_new) context_new = nullptr;
    decltype(&::SSL_CTX_free) context_free = nullptr;
    decltype(&::SSL_CTX_ctrl) context_ctrl = nullptr;
    decltype(&::SSL_CTX_set_options) context_set_options = nullptr;
    decltype(&::SSL_CTX_set_verify) context_set_verify = nullptr;
    decltype(&::SSL_CTX_load_verify_locations) context_load_verify_locations = nullptr;
    decltype(&::SSL_CTX_set_default_verify_paths) context_set_default_verify_paths = nullptr;
    decltype(&::SSL_new) ssl_new = nullptr;
    decltype(&::SSL_free) ssl_free = nullptr;
    decltype(&::SSL_set_fd) set_fd = nullptr;
    decltype(&::SSL_ctrl) ctrl = nullptr;
    decltype(&::SSL_set1_host) set1_host = nullptr;
    decltype(&::SSL_get0_param) get0_param = nullptr;
    decltype(&::SSL_connect) connect = nullptr;
    decltype(&::SSL_get_error) get_error = nullptr;
    decltype(&::SSL_read_ex) read = nullptr;
    decltype(&::SSL_write_ex) write = nullptr;
    decltype(&::SSL_shutdown) shutdown = nullptr;
    decltype(&::SSL_get_verify_result) get_verify_result = nullptr;
    decltype(&::X509_VERIFY_PARAM_set1_ip_asc) param_set1_ip_asc = nullptr;
    decltype(&::X509_verify_cert_error_string) verify_error_string = nullptr;
    decltype(&::X509_get_default_cert_dir) default_cert_dir = nullptr;
    decltype(&::ERR_peek_last_error) peek_last_error = nullptr;
    decltype(&::ERR_error_string_n) error_string = nullptr;
    decltype(&::ERR_clear_error) clear_error = nullptr;
};

// The opened library and the client's TLS context: TLS 1.2 at least, the peer's chain verified
// against the trusted roots (the host name is checked per connection).
class TlsLibrary {
  public:
    // Opens `file_name` and looks the functions up: "Could not load SSL library." when that fails.
    // Then sets the context up; "Error connecting with SSL." and OpenSSL's words when the roots
    // cannot be read.
    TlsLibrary(const std::string& file_name, const TlsSettings& settings);

    [[nodiscard]] const TlsApi& api() const { return api_; }
    [[nodiscard]] SSL_CTX* context() const { return context_.get(); }

    // OpenSSL's words for the last error it queued; `fallback` when it queued none.
    [[nodiscard]] std::string last_error(const char* fallback) const;

  private:
    void trust_roots(const TlsSettings& settings);

    SharedLibrary library_;
    TlsApi api_;
    // The library's own release function is known only once it is open.
    std::unique_ptr<SSL_CTX, void (*)(SSL_CTX*)> context_{nullptr, nullptr};
};

}  // namespace vkf
