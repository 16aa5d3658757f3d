#pragma once

#include "friends/friend_record.h"
#include "lookup/search_callbacks.h"

#include <string>

namespace vkf {

// One press of the search button: asks friends.get for the friends of `user_input` (sent
// exactly as typed, percent-encoded), then hands the reported count to `take_count` and refills
// `users`. Until the reply is in, `users` is untouched and no count is handed over; `users` is
// emptied before the reply is parsed, the count handed over as soon as it is read, and records
// are appended one at a time, so a later failure leaves those already made. `access_token` goes into the
// address handed to `get` and nowhere else: the one debug line per search shows the address
// with the token masked. Every failure throws the sentence the user reads (see
// document_reply_reader.h and json_reader.h for the reply's own messages).
void search_friends(const std::string& user_input, const std::string& access_token, const HttpGet& get,
                    TUsers& users, const TakeCount& take_count);

}  // namespace vkf
