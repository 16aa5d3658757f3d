#include "lookup/friend_search.h"

#include "lookup/document_reply_reader.h"
#include "lookup/json_reader.h"
#include "lookup/streaming_reply_reader.h"
#include "lookup/vk_addresses.h"
#include "lookup/vk_api_error.h"

#include <glib.h>

#include <stdexcept>

namespace vkf {

namespace {

// Messages about the reply quote pieces of it; a service that echoes the token back (where a
// number should be, say) must not get it, whole or cut short, into an error dialog. Only such a
// message is rebuilt.
template <typename Read>
void with_token_masked(const std::string& access_token, const Read& read) {
    try {
        read();
    } catch (const std::exception& error) {
        const std::string_view message = error.what();
        std::string masked = mask_token(message, access_token);
        if (masked == message) {
            throw;
        }
        // A refusal keeps its code: a caller may wait and ask again on "too many requests".
        if (const auto* refusal = dynamic_cast<const VkApiError*>(&error)) {
            throw VkApiError(refusal->code(), masked);
        }
        throw std::runtime_error(masked);
    }
}

}  // namespace

void search_friends(const std::string& user_input, const std::string& access_token, const HttpGet& get,
                    TUsers& users, const ShowCount& show_count) {
    const std::string url = friends_get_url(user_input, access_token);
    // Only the masked address may reach the log: the real one carries the token.
    g_debug("friends.get: GET %s", masked_friends_get_url(user_input).c_str());

    // A failed request throws from here, before the list or the label is touched.
    std::string body = get(url, access_token);

    users.clear();
    with_token_masked(access_token, [&] {
        // A reply of the usual shape goes straight into records; any other, and every fault, is
        // read through the whole document, whose reader words the message.
        if (stream_usual_friends_reply(body, users, show_count)) {
            return;
        }
        const JsonDocument reply = JsonDocument::parse(body);
        // The document holds its own copy of every value, and only a syntax error (found above)
        // quotes the text: the body goes before the records take its room.
        std::string().swap(body);
        read_friends_document(reply, users, show_count);
    });
}

}  // namespace vkf
