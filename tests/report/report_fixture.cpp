// Records the report's fixture histories for the browser's test:
//
//     report_fixture FOLDER
//
// leaves FOLDER/history.sqlite and FOLDER/empty.sqlite (a history that holds no list yet).
//
// Three nights of members 1 to 4, whose names try every way a name could change a page: a script,
// the end of the picture, an attribute, an address, a right-to-left override, control characters
// and bytes that are not UTF-8. 1 and 2 list each other, 1 lists 4; 10 is on every list, 11, 12 and
// 14 on two; 13 on one, 1's until the third night, when it goes to 3's and 15 joins 2's. 3's list is
// not read the second night.
#include "friends/friend_builder.h"
#include "history/history_recorder.h"
#include "history/history_time.h"

#include <iostream>
#include <string>

namespace {

void record(vkf::HistoryRecorder& recorder, const char* member, const char* when, const TUsers& users) {
    recorder.record(member, *vkf::parse_when(when), static_cast<std::int64_t>(users.size()), users);
}

void make_history(const std::string& path) {
    vkf::HistoryRecorder recorder(path);
    const TUser one = vkf::make_friend(1, "Member", "<script>document.title='pwned'</script>");
    const TUser two = vkf::make_friend(2, "</svg></section><script>document.title='svg'</script>", "Two");
    const TUser four = vkf::make_friend(4, "\" onload=\"document.title='attr'", "Four");
    const TUser link = vkf::make_friend(10, "javascript:document.title='js'", "Link");
    const TUser turned = vkf::make_friend(11, "\xE2\x80\xAE", "Right To Left");
    const TUser broken = vkf::make_friend(12, "Ctl\x01\x07",
                                          "\xFF\xFE"
                                          "bad");
    const TUser plain = vkf::make_friend(13, "Plain", "Person");
    const TUser image = vkf::make_friend(14, "<img src=x onerror=\"document.title='img'\">", "Img");
    const TUser late = vkf::make_friend(15, "Late", "Comer");
    for (const char* night : {"2026-03-01T03:00:00Z", "2026-03-02T03:00:00Z"}) {
        record(recorder, "1", night, {two, four, link, turned, plain});
        record(recorder, "2", night, {one, link, turned, broken});
        if (std::string(night) != "2026-03-02T03:00:00Z") {
            record(recorder, "3", night, {link, broken, image});
        }
        record(recorder, "4", night, {link, image});
    }
    record(recorder, "1", "2026-03-03T03:00:00Z", {two, four, link, turned});
    record(recorder, "2", "2026-03-03T03:00:00Z", {one, link, turned, broken, late});
    record(recorder, "3", "2026-03-03T03:00:00Z", {link, broken, image, plain});
    record(recorder, "4", "2026-03-03T03:00:00Z", {link, image});
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::cerr << "usage: report_fixture FOLDER\n";
        return 2;
    }
    try {
        const std::string folder = argv[1];
        make_history(folder + "/history.sqlite");
        const vkf::HistoryRecorder empty(folder + "/empty.sqlite");
    } catch (const std::exception& error) {
        std::cerr << error.what() << "\n";
        return 1;
    }
    return 0;
}
