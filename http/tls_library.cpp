#include "http/tls_library.h"

#include "http/http_errors.h"

#include <glib.h>

#include <array>

namespace vkf {

TlsLibrary::TlsLibrary(const std::string& file_name, const TlsSettings& settings)
    : library_(file_name, false) {
    const bool complete =
        library_.look_up("TLS_client_method", api_.client_method) &&
        library_.look_up("SSL_CTX_new", api_.context_new) &&
        library_.look_up("SSL_CTX_free", api_.context_free) &&
        library_.look_up("SSL_CTX_ctrl", api_.context_ctrl) &&
        library_.look_up("SSL_CTX_set_options", api_.context_set_options) &&
        library_.look_up("SSL_CTX_set_verify", api_.context_set_verify) &&
        library_.look_up("SSL_CTX_load_verify_locations", api_.context_load_verify_locations) &&
        library_.look_up("SSL_CTX_set_default_verify_paths", api_.context_set_default_verify_paths) &&
        library_.look_up("SSL_new", api_.ssl_new) && library_.look_up("SSL_free", api_.ssl_free) &&
        library_.look_up("SSL_set_fd", api_.set_fd) && library_.look_up("SSL_ctrl", api_.ctrl) &&
        library_.look_up("SSL_set1_host", api_.set1_host) &&
        library_.look_up("SSL_get0_param", api_.get0_param) &&
        library_.look_up("SSL_connect", api_.connect) && library_.look_up("SSL_get_error", api_.get_error) &&
        library_.look_up("SSL_read_ex", api_.read) && library_.look_up("SSL_write_ex", api_.write) &&
        library_.look_up("SSL_shutdown", api_.shutdown) &&
        library_.look_up("SSL_get_verify_result", api_.get_verify_result) &&
        library_.look_up("X509_VERIFY_PARAM_set1_ip_asc", api_.param_set1_ip_asc) &&
        library_.look_up("X509_verify_cert_error_string", api_.verify_error_string) &&
        library_.look_up("X509_get_default_cert_dir", api_.default_cert_dir) &&
        library_.look_up("ERR_peek_last_error", api_.peek_last_error) &&
        library_.look_up("ERR_error_string_n", api_.error_string) &&
        library_.look_up("ERR_clear_error", api_.clear_error);
    if (!complete) {
        throw HttpError(could_not_load_ssl);
    }
    context_ = {api_.context_new(api_.client_method()), api_.context_free};
    if (!context_) {
        throw HttpError(could_not_load_ssl);
    }
    if (api_.context_ctrl(context_.get(), SSL_CTRL_SET_MIN_PROTO_VERSION, TLS1_2_VERSION, nullptr) != 1) {
        throw HttpError(setup_error_message(last_error("TLS 1.2 cannot be made the floor")));
    }
    // A peer that closes without the TLS goodbye has ended its reply all the same (the framing
    // tells whether it came whole); the HTTP/1.1 exchange is ours, so no protocol is offered
    // in the handshake (no ALPN).
    api_.context_set_options(context_.get(), SSL_OP_IGNORE_UNEXPECTED_EOF);
    // Whatever the socket holds is taken in one read, not a record's header and then its body.
    api_.context_ctrl(context_.get(), SSL_CTRL_SET_READ_AHEAD, 1, nullptr);
    api_.context_set_verify(context_.get(), SSL_VERIFY_PEER, nullptr);
    trust_roots(settings);
}

// The system's roots, through the folder where each is filed under its hash: OpenSSL then reads
// only the root a chain needs, where the bundle would cost parsing all of them. Verification is
// the same either way.
void TlsLibrary::trust_roots(const TlsSettings& settings) {
    api_.clear_error();
    if (!settings.ca_file.empty()) {
        if (api_.context_load_verify_locations(context_.get(), settings.ca_file.c_str(), nullptr) != 1) {
            throw HttpError(ssl_error_message(last_error("the trusted roots could not be read")));
        }
        return;
    }
    const char* folder = api_.default_cert_dir();
    if (folder != nullptr && g_file_test(folder, G_FILE_TEST_IS_DIR) != FALSE &&
        api_.context_load_verify_locations(context_.get(), nullptr, folder) == 1) {
        return;
    }
    if (api_.context_set_default_verify_paths(context_.get()) != 1) {
        throw HttpError(ssl_error_message(last_error("the trusted roots could not be read")));
    }
}

std::string TlsLibrary::last_error(const char* fallback) const {
    const unsigned long code = api_.peek_last_error();
    if (code == 0) {
        return fallback;
    }
    std::array<char, 256> text{};
    api_.error_string(code, text.data(), text.size());
    return text.data();
}

}  // namespace vkf
