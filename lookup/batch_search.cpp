#include "lookup/batch_search.h"

#include "base/text.h"
#include "lookup/document_reply_reader.h"
#include "lookup/json_reader.h"
#include "lookup/streaming_reply_reader.h"
#include "lookup/token_masking.h"

#include <glib.h>

namespace vkf {

FriendsPage ask_friends_page(std::string_view user_id, std::int32_t offset, const std::string& access_token,
                             const HttpGet& get) {
    const bool first = offset == 0;
    const std::string url =
        first ? friends_get_url(user_id, access_token) : friends_page_url(user_id, offset, access_token);
    // Only the masked address may reach the log: the real one carries the token.
    const std::string masked =
        first ? masked_friends_get_url(user_id) : masked_friends_page_url(user_id, offset);
    g_debug("friends.get: GET %s", masked.c_str());

    std::string body = get(url, access_token);
    FriendsPage page;
    with_token_masked(access_token, [&] {
        // As the window's search: the usual shape straight into records, anything else through the
        // document, whose reader words the message.
        if (const auto count = stream_usual_friends_list(body, page.friends)) {
            page.count = *count;
            return;
        }
        const JsonDocument reply = JsonDocument::parse(body);
        std::string().swap(body);
        page.count = read_friends_list(reply, page.friends);
    });
    return page;
}

void ask_friends_batch(std::span<const FriendsCall> calls, const std::string& access_token,
                       const HttpGet& get, const CallDone& done) {
    const std::string url = execute_url(calls, access_token);
    g_debug("execute: GET %s", masked_execute_url(calls).c_str());

    const std::string body = get(url, access_token);
    with_token_masked(access_token, [&] {
        read_execute_reply(body, calls, [&](std::size_t call, CallResult& result) {
            // A call's own failure quotes the reply too.
            if (result.failure) {
                result.failure = mask_token(*result.failure, access_token);
            }
            done(call, result);
        });
    });
}

}  // namespace vkf
