#pragma once
// Turning a reply body into UTF-8 text by the charset its Content-Type names.
#include <string>

namespace vkf {

// The charset parameter of a Content-Type value, unquoted; empty when there is none.
std::string charset_of(const std::string& content_type);

// The body as UTF-8. A body without a charset is taken to be UTF-8 already and checked.
// Throws HttpError when the bytes are not valid in the charset or the charset is unknown.
std::string decode_body(std::string body, const std::string& content_type);

}  // namespace vkf
