/*
 * Finds the charset a Content-Type names and brings a reply body to UTF-8 with it. decode_body()
 * asks charset_of() first; a body that is UTF-8 by name or by default is only checked and handed
 * back, and any other goes through GLib's converter. Failures leave as HttpError, with bad bytes
 * told apart from an unknown charset.
 */
#include "http/body_charset.h"

#include "base/owner.h"
#include "base/text.h"
#include "http/http_errors.h"

#include <glib.h>

namespace vkf {

// The first charset parameter wins: text/html; Charset="KOI8-R" gives KOI8-R, with the parameter's
// name matched in any case and the value's case kept.
std::string charset_of(const std::string& content_type) {
    std::size_t start = content_type.find(';');
    while (start != std::string::npos) {
        const auto end = content_type.find(';', start + 1);
        const std::string parameter =
            trimmed(content_type.substr(start + 1, end == std::string::npos ? end : end - start - 1), " \t");
        const auto equals = parameter.find('=');
        if (equals != std::string::npos &&
            ascii_lower(trimmed(parameter.substr(0, equals), " \t")) == "charset") {
            std::string value = trimmed(parameter.substr(equals + 1), " \t");
            if (value.size() >= 2 && value.front() == '"' && value.back() == '"') {
                value = value.substr(1, value.size() - 2);
            }
            return value;
        }
        start = end;
    }
    return {};
}

std::string decode_body(std::string body, const std::string& content_type) {
    const std::string charset = charset_of(content_type);
    // Lower case serves the comparison alone; the converter and the messages get the charset as
    // the server wrote it.
    const std::string name = ascii_lower(charset);
    if (name.empty() || name == "utf-8" || name == "utf8") {
        if (!is_valid_utf8(body)) {
            throw HttpError(invalid_charset_text_message("UTF-8"));
        }
        return body;
    }
    gsize written = 0;
    GError* raw_error = nullptr;
    // With no place given for the count of bytes read, GLib reports a body that ends inside a
    // character as partial input instead of stopping quietly before it.
    GCharPtr converted(g_convert(body.data(), static_cast<gssize>(body.size()), "UTF-8", charset.c_str(),
                                 nullptr, &written, &raw_error));
    const GErrorPtr error(raw_error);
    if (error) {
        const bool bad_bytes =
            g_error_matches(error.get(), G_CONVERT_ERROR, G_CONVERT_ERROR_ILLEGAL_SEQUENCE) != FALSE ||
            g_error_matches(error.get(), G_CONVERT_ERROR, G_CONVERT_ERROR_PARTIAL_INPUT) != FALSE;
        if (bad_bytes) {
            throw HttpError(invalid_charset_text_message(charset));
        }
        // GLib reports a converter it cannot open as a general failure, not as "no conversion".
        throw HttpError(unknown_charset_message(charset));
    }
    // The length is passed on, so a zero byte in the text does not cut it short.
    return {converted.get(), written};
}

}  // namespace vkf
