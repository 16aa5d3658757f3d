#pragma once
// Placeholder: the HTTPS client's interface. The real header replaces this one.
#include <string>

namespace vkf {

class HttpClient {
public:
    // GET an https address; returns the body as UTF-8 text or throws with the user's message.
    std::string get(const std::string& url);
};

}  // namespace vkf
