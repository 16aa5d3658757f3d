#include "lookup/friend_search.h"

#include "lookup/document_reply_reader.h"
#include "lookup/json_reader.h"
#include "lookup/streaming_reply_reader.h"
#include "lookup/token_masking.h"
#include "lookup/vk_addresses.h"

#include <glib.h>

namespace vkf {

void search_friends(const std::string& user_input, const std::string& access_token, const HttpGet& get,
                    TUsers& users, const TakeCount& take_count) {
    const std::string url = friends_get_url(user_input, access_token);
    // Only the masked address may reach the log: the real one carries the token.
    g_debug("friends.get: GET %s", masked_friends_get_url(user_input).c_str());

    // A failed request throws from here, before the list is touched or a count handed over.
    std::string body = get(url, access_token);

    users.clear();
    with_token_masked(access_token, [&] {
        // A reply of the usual shape goes straight into records; any other, and every fault, is
        // read through the whole document, whose reader words the message.
        if (stream_usual_friends_reply(body, users, take_count)) {
            return;
        }
        const JsonDocument reply = JsonDocument::parse(body);
        // The document holds its own copy of every value, and only a syntax error (found above)
        // quotes the text: the body goes before the records take its room.
        std::string().swap(body);
        read_friends_document(reply, users, take_count);
    });
}

}  // namespace vkf
