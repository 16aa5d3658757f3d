#include "lookup/friend_search.h"

#include "lookup/json_reader.h"
#include "lookup/reply_reader.h"
#include "lookup/request_builder.h"

#include <glib.h>

namespace vkf {

void search_friends(const std::string& user_input, const std::string& access_token, const HttpGet& get,
                    TUsers& users, const ShowCount& show_count) {
    const std::string url = friends_get_url(user_input, access_token);
    // Only the masked address may reach the log: the real one carries the token.
    g_log("vkfriends", G_LOG_LEVEL_DEBUG, "friends.get: GET %s", masked_friends_get_url(user_input).c_str());

    // A failed request throws from here, before the list or the label is touched.
    const std::string body = get(url);

    users.clear();
    const JsonDocument reply = JsonDocument::parse(body);
    read_friends_reply(reply, users, show_count, access_token);
}

}  // namespace vkf
