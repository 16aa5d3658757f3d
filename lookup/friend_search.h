#pragma once

#include "friends/friend_record.h"
#include "lookup/search_callbacks.h"

#include <string>

namespace vkf {

// One press of the search button: asks friends.get for the friends of `user_input` (sent
// exactly as typed, percent-encoded), then shows the reported count and refills `users`.
// Until the reply is in, `users` and the label are untouched; `users` is emptied before the
// reply is parsed, the label is set as soon as the count is read, and records are appended
// one at a time, so a later failure leaves those already made. `access_token` goes into the
// address handed to `get` and nowhere else: the one debug line per search shows the address
// with the token masked. Every failure throws the sentence the user reads (see
// document_reply_reader.h and json_reader.h for the reply's own messages).
void search_friends(const std::string& user_input, const std::string& access_token, const HttpGet& get,
                    TUsers& users, const ShowCount& show_count);

}  // namespace vkf
