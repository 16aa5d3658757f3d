/*
 * Pins, character for character, the messages made from socket error numbers, resolver codes and
 * SSL reasons; the socket numbers are Linux errno values written as literals, and each appears in
 * its message ahead of the explaining sentence.
 */
#include "http/http_errors.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace vkf {
namespace {

TEST(HttpErrors, SocketErrorTexts) {
    const std::vector<std::pair<int, const char*>> cases{
        {111, "Socket Error # 111\r\nConnection refused."},
        {110, "Socket Error # 110\r\nConnection timed out."},
        {104, "Socket Error # 104\r\nConnection reset by peer."},
        {101, "Socket Error # 101\r\nNetwork is unreachable."},
        {113, "Socket Error # 113\r\nNo route to host."},
        {112, "Socket Error # 112\r\nHost is down."},
        {100, "Socket Error # 100\r\nNetwork is down."},
        {32, "Socket Error # 32\r\nBroken pipe."},
    };
    for (const auto& [number, text] : cases) {
        SCOPED_TRACE(number);
        EXPECT_EQ(socket_error_message(number), text);
    }
}

// The SSL text joins its two parts with a bare line feed, where the socket texts use CR LF.
TEST(HttpErrors, ResolveAndSslTexts) {
    EXPECT_EQ(resolve_error_message("api.vk.com", -2), "Error resolving host api.vk.com: Error (-2)");
    EXPECT_EQ(ssl_error_message("certificate has expired"),
              "Error connecting with SSL.\ncertificate has expired");
}

}  // namespace
}  // namespace vkf
