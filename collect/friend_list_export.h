#pragma once
// The run itself: the members' friend lists asked for as the window asks, up to 25 members in one
// request, each whole list saved the way the window saves it.
#include "collect/export_services.h"
#include "export/list_format.h"

#include <cstddef>
#include <string>
#include <vector>

namespace vkf {

struct ExportSettings {
    int rate = 3;            // requests a second, 0 for no limit
    std::size_t batch = 25;  // members one request asks for, 1 to 25
    ListFormat format = ListFormat::lines;
    // Each list saved as rows of one table for all members (table_rows), not as a file's text.
    bool member_column = false;
    // 2: after the members' lists, the lists of every friend of theirs (see MemberQueue::add_friends).
    int depth = 1;
};

// Asks for the friends of each of `ids` (each once; new members in order, a batch of up to
// `settings.batch` in one request, a lone member with the window's own friends.get) at most
// `settings.rate` requests a second, and saves each whole list in `settings.format`. A list longer
// than a page is asked for page by page in the next batches and saved once whole. A failed member
// is reported as "<id>: <message>" and the run goes on; a member the services say is already saved
// is skipped; either is handed to `services.not_saved`, when there is one. Each list saved is handed to
// `services.record` (the history), when there is one. A stop signal ends the run once the request under way
// is answered and its lists saved. With `settings.depth` 2, the friends of each member given are
// asked for too, once the members given are; a friend's list that fails is counted as hidden, not
// failed. Reports to `services.progress`, when there is one, the tally included.
ExportTally export_friend_lists(const std::vector<std::string>& ids, const std::string& access_token,
                                const ExportSettings& settings, const ExportServices& services);

}  // namespace vkf
