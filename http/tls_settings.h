#pragma once
// The TLS side of the client. Peer and host name are always verified and TLS 1.2 is the floor;
// the only thing that varies is which roots are trusted.
#include <string>

namespace vkf {

struct TlsSettings {
    // A PEM file of roots to trust instead of the system's; empty means the system's roots.
    // Only tests set it, to trust a CA they made themselves.
    std::string ca_file;
};

}  // namespace vkf
