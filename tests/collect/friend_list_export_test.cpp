// The exporter's run against a scripted service: what is searched, saved, retried, split, paged,
// reported and when it stops. The clock and the waits are the test's, so nothing here sleeps.
#include "collect/friend_list_export.h"

#include "base/text.h"
#include "cli/export/progress.h"
#include "collect/row_order.h"
#include "export/list_format.h"
#include "http/http_errors.h"
#include "lookup/vk_addresses.h"

#include <boost/json.hpp>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace {

using namespace std::chrono_literals;
using Clock = vkf::RequestPacer::Clock;

// Every run passes this token in, and the fixture checks it at both ends: the request callback
// expects it as the secret handed over beside the address, and run() expects its first eight
// characters to be absent from the report.
const std::string token = "cli0test0token0a1b2c3d4e5f6a7b8c9d0e1f2a3b4c5d6e7f8";

// The count says 5 while two friends are listed. The gap lets a test tell the service's count,
// which goes to the history, from the number of friends read, which the progress lines give as "2
// friends". The first friend's id is the parameter, so each member's saved text can be told from
// the others'.
std::string list_reply(const std::string& first_id) {
    return R"({"response":{"count":5,"items":[{"id":)" + first_id +
           R"(,"first_name":"Иван","last_name":"Петров"},{"id":2,"first_name":"Ann","last_name":"Lee"}]}})";
}

// The text goes between the quotes unescaped, so it must hold no quote or backslash, or the reply
// stops being valid JSON.
std::string refusal(int code, const std::string& text) {
    return R"({"error":{"error_code":)" + std::to_string(code) + R"(,"error_msg":")" + text + R"("}})";
}

using AlreadySaved = std::function<bool(const std::string& id)>;

// A page of `size` friends numbered from `first`, of a list of `count`.
std::string page_reply(int count, int first, int size) {
    // The count and the page's length are set apart, which is how a long list is scripted:
    // page_reply(7000, 105000, 2000) claims 7000 friends and lists ids 105000 to 106999. The names
    // F and L are the ones lines_of expects.
    std::string items;
    for (int i = 0; i < size; ++i) {
        items += std::string(i == 0 ? "" : ",") + R"({"id":)" + std::to_string(first + i) +
                 R"(,"first_name":"F","last_name":"L"})";
    }
    return R"({"response":{"count":)" + std::to_string(count) + R"(,"items":[)" + items + "]}}";
}

// The saved lines of friends numbered `first` to `last`.
std::string lines_of(int first, int last) {
    // Both ends are included: lines_of(1, 2) is two lines, and lines_of(11, 11) is one. The text
    // has the shape of ListFormat::lines, so it serves only tests that leave that format set.
    std::string text;
    for (int id = first; id <= last; ++id) {
        text += std::to_string(id) + " F L https://vk.com/id" + std::to_string(id) + "\n";
    }
    return text;
}

std::string parameter(const std::string& url, const std::string& name) {
    // The first place where the name is followed by "=" counts. A parameter that is absent gives
    // an empty string, which the callers read as "no offset", that is, the first page.
    const auto start = url.find(name + "=");
    if (start == std::string::npos) {
        return {};
    }
    const auto value = start + name.size() + 1;
    // For the last parameter find gives npos; the difference is then still larger than what is
    // left of the address, and substr stops at its end.
    return url.substr(value, url.find('&', value) - value);
}

std::string percent_decoded(const std::string& text) {
    std::string decoded;
    for (std::size_t i = 0; i < text.size(); ++i) {
        // The bound asks for two characters after the percent sign, so a sign too near the end is
        // copied as it stands. For "%22" the two digits are read as hexadecimal 22, a quote, and i
        // moves by 2 here and by 1 in the loop header, past all three characters.
        if (text[i] == '%' && i + 2 < text.size()) {
            decoded += static_cast<char>(std::stoi(text.substr(i + 1, 2), nullptr, 16));
            i += 2;
        } else {
            decoded += text[i];
        }
    }
    return decoded;
}

// The calls of an execute address's code, as "<id>" or "<id>@<offset>".
std::vector<std::string> calls_in(const std::string& url) {
    // The code travels percent-encoded in the address, so it has to be decoded before the quoted
    // member names below can be found in it.
    const std::string code = percent_decoded(parameter(url, "code"));
    std::vector<std::string> calls;
    for (auto at = code.find("\"user_id\":"); at != std::string::npos;
         at = code.find("\"user_id\":", at + 1)) {
        // The searched text "user_id": is ten characters with its quotes and colon, so the id
        // starts ten further on and runs to the next comma or closing brace.
        const auto start = at + 10;
        std::string call = code.substr(start, code.find_first_of(",}", start) - start);
        const auto close = code.find('}', start);
        const auto offset = code.find("\"offset\":", start);
        // An offset belongs to this call only when it stands before the call's closing brace; one
        // found later is another call's. {"user_id":1,"offset":5000} becomes "1@5000", and a call
        // without an offset stays "1". The 9 added is the length of "offset": with its quotes and
        // colon.
        if (offset < close) {
            call += "@" + code.substr(offset + 9, close - offset - 9);
        }
        calls.push_back(call);
    }
    return calls;
}

// A scripted service and a clock that moves only when the run waits.
// "execute 1,2@5000" or "friends.get 3" for a request's address.
std::string request_named(const std::string& url) {
    // An address without the execute method is taken for friends.get. The names have the form that
    // friends_get() and execute() log, so a request sent ahead can be listed among those made in
    // their turn and compared with them.
    if (url.find("/method/execute?") == std::string::npos) {
        const std::string offset = parameter(url, "offset");
        return "friends.get " + parameter(url, "user_id") + (offset.empty() ? "" : "@" + offset);
    }
    std::string joined;
    for (const std::string& call : calls_in(url)) {
        joined += (joined.empty() ? "" : ",") + call;
    }
    return "execute " + joined;
}

// A test fills in the scripts and settings, calls run(), and then reads what the callbacks from
// services() logged here. The callbacks work on the fixture itself, so during_request can raise a
// stop or move the clock in the middle of a run. Time passes by 10 ms a request, by each completed
// wait and by what a test adds. googletest builds a new fixture for each test, but several runs
// within one test share all of this state.
class ExportRun : public ::testing::Test {
  protected:
    // Each id answers with the next of its replies (the last one again once they run out); a reply
    // starting with "!" is thrown as the transfer's failure. In a batch, each call takes the next
    // reply of its id: a list goes into the execute reply's response, a refusal becomes false and
    // its execute_errors entry, a reply starting with "=" is put in as it is (each under the member
    // and the offset asked), and "!" fails the whole request.
    std::map<std::string, std::vector<std::string>> replies;
    // Whole answers to the coming execute requests, taken before any is made up from `replies`.
    std::vector<std::string> batch_replies;
    // Called during the request for each id it names, before its reply is returned.
    std::function<void(const std::string& id)> during_request = [](const std::string&) {};

    // run() overwrites the rate with its own argument. The batch size, the format, the depth and
    // the member column stay as a test last set them, also from one run to the next.
    vkf::ExportSettings settings{0, 1, vkf::ListFormat::lines};
    std::set<std::string> existing;  // members already saved, for a run that skips them
    // When false, services() hands over an empty function in place of the question whether a
    // member is already saved, and `existing` is not looked at.
    bool skipping = false;

    std::vector<std::string> asked;               // ids (with "@<offset>" for a later page), in request order
    std::vector<std::string> requests;            // "friends.get 1", "execute 1,2@5000", ...
    // Neither run() nor forget_requests() clears this, and the times are counted from the
    // fixture's start, so the tests that compare it make a single run.
    std::vector<Clock::duration> request_starts;  // since the run began
    // Each wait the run asks for is logged at its full length, also one that a stop cuts short.
    std::vector<Clock::duration> pauses;
    std::map<std::string, std::string> saved;
    std::set<std::string> unsaveable;
    // Every member's end as the run tells it: "saved <id>" and "not <id>", in order.
    std::vector<std::string> ends;
    // Where saved lists and members not saved go as well, when set: one table for all.
    vkf::RowOrder* table = nullptr;
    // Puts the saved lists in place at the end (one table), when set.
    std::function<void(std::size_t saved)> finish;
    // Takes the requests the run sends ahead, when set.
    std::function<void(const std::string& url, vkf::ExportServices::StillWanted still_wanted)> send_ahead;
    // What the run handed to the history, in order: id, whether its file was saved by then, count,
    // friends' ids.
    struct Recorded {
        std::string id;
        // Set from `saved` at the moment the history is told, so it is true only if the list was
        // saved before it was recorded.
        bool saved_first = false;
        std::int64_t count = 0;
        std::vector<std::string> friends;
        std::chrono::sys_seconds read_at;
    };
    std::vector<Recorded> recorded;
    std::set<std::string> unrecordable;
    // Zero means no stop; otherwise it is the signal's number, which the run should give back in
    // its tally. It stays set after a run, so a test that goes on to another run puts it back to 0
    // first.
    int stop = 0;
    bool stop_while_waiting = false;  // a stop signal comes during the next pause
    Clock::time_point now{std::chrono::hours(1)};
    // Members are initialized in the order they are declared, so this has to stay below `now`,
    // from which it takes its value.
    const Clock::time_point began = now;

    // Runs the exporter once over the ids with the scripted services and returns its tally. The
    // report is caught in memory; when the caller passes a string, that string is replaced, not
    // added to, so one variable can serve several runs.
    vkf::ExportTally run(const std::vector<std::string>& ids, int rate, std::string* report = nullptr) {
        settings.rate = rate;
        char* text = nullptr;
        std::size_t size = 0;
        std::FILE* out = open_memstream(&text, &size);
        vkf::ExportTally tally;
        {
            // The inner scope ends the progress before its stream is closed, so nothing it still
            // writes can reach a closed file.
            vkf::Progress progress(out, vkf::Progress::Style::lines);
            vkf::ExportServices with = services();
            with.progress = &progress;
            tally = vkf::export_friend_lists(ids, token, settings, with);
        }
        (void)std::fclose(out);
        // open_memstream sets the pointer and the size for good only when the stream is flushed or
        // closed, so both are read after fclose. The buffer comes from malloc and is the caller's
        // to free.
        const std::unique_ptr<char, decltype(&std::free)> owned(text, &std::free);  // open_memstream's buffer
        const std::string written(owned.get(), size);
        // Checked on every run, whatever the test is about: a change that lets the token into any
        // report shows up in the test that produced it. The failure message masks the token
        // itself.
        EXPECT_EQ(written.find(token.substr(0, 8)), std::string::npos) << vkf::mask_token(written, token);
        if (report != nullptr) {
            *report = written;
        }
        return tally;
    }

    // For tests that run several cases on one fixture. It leaves the scripts, `recorded`, `ends`,
    // `stop`, the settings and the clock alone, so a test that depends on one of these resets it
    // as well.
    void forget_requests() {
        asked.clear();
        requests.clear();
        pauses.clear();
        saved.clear();
    }

  private:
    // A transfer that fails with `message`: the client's own type for a reply too large for it.
    [[noreturn]] static void fail_transfer(const std::string& message) {
        // The text picks the exception's type, and the outcome differs: in the cases for whole
        // batches a reply too large gets the batch split and its members saved, while "Read timed
        // out." fails all five.
        if (message == vkf::reply_too_large) {
            throw vkf::ReplyTooLarge();
        }
        throw std::runtime_error(message);
    }

    std::string next_reply(const std::string& id) {
        // Indexing the map gives an id without a script an empty one, and that id is refused with
        // error 30. Tests use this to have a failing member without writing a reply for it, such
        // as 8 in the first test.
        auto& script = replies[id];
        std::string reply = script.empty() ? refusal(30, "This profile is private") : script.front();
        // The last reply is kept, so a script of one refusal 6 refuses every try, and a script of
        // one list answers however often it is asked for.
        if (script.size() > 1) {
            script.erase(script.begin());
        }
        return reply;
    }

    std::string friends_get(const std::string& url) {
        const std::string id = parameter(url, "user_id");
        const std::string offset = parameter(url, "offset");
        // The address is built again from the id and offset taken out of it and must come out the
        // same, so a missing, extra or reordered parameter fails the test.
        EXPECT_EQ(url, offset.empty() ? vkf::friends_get_url(id, token)
                                      : vkf::friends_page_url(id, std::stoi(offset), token));
        const std::string call = offset.empty() ? id : id + "@" + offset;
        asked.push_back(call);
        requests.push_back("friends.get " + call);
        // The request is logged before the hook runs, so a hook can look at `requests` to learn
        // which request is under way. A stop set here falls between the request and its reply.
        during_request(id);
        std::string reply = next_reply(id);
        if (reply.starts_with("!")) {
            fail_transfer(reply.substr(1));
        }
        return reply;
    }

    std::string execute(const std::string& url) {
        const std::vector<std::string> calls = calls_in(url);
        std::string joined;
        for (const std::string& call : calls) {
            joined += (joined.empty() ? "" : ",") + call;
            asked.push_back(call);
        }
        requests.push_back("execute " + joined);
        EXPECT_GE(calls.size(), 2U) << "a lone member goes with friends.get";
        EXPECT_LE(calls.size(), 25U);
        for (const std::string& call : calls) {
            during_request(call.substr(0, call.find('@')));
        }
        // A whole answer is used up without touching the members' own scripts. After a scripted
        // refusal of the batch, the smaller requests that follow still find each member's first
        // reply waiting.
        if (!batch_replies.empty()) {
            std::string reply = batch_replies.front();
            batch_replies.erase(batch_replies.begin());
            if (reply.starts_with("!")) {
                fail_transfer(reply.substr(1));
            }
            return reply;
        }
        std::string elements;
        std::string errors;
        for (const std::string& call : calls) {
            const std::string reply = next_reply(call.substr(0, call.find('@')));
            // One failing member fails the whole request. Members earlier in the batch have had
            // their replies taken by then, so a script of several replies has moved on for them.
            if (reply.starts_with("!")) {
                fail_transfer(reply.substr(1));
            }
            // This drops the "=" of a reply put in as it is; for the others the value is replaced
            // below. A scripted reply must not be empty, since substr(1) would throw.
            std::string element = reply.substr(1);
            if (!reply.starts_with("=")) {
                const boost::json::value value = boost::json::parse(reply);
                if (const auto* response = value.as_object().if_contains("response")) {
                    element = boost::json::serialize(*response);
                } else {
                    // A refused call leaves false in its place in the response, and its code and
                    // text go to the separate list of errors. With 2 refused among 1, 2 and 3, the
                    // response still has three elements and the errors have one.
                    element = "false";
                    const auto& error = value.at("error");
                    errors += std::string(errors.empty() ? "" : ",") +
                              R"({"method":"friends.get","error_code":)" +
                              boost::json::serialize(error.at("error_code")) + R"(,"error_msg":)" +
                              boost::json::serialize(error.at("error_msg")) + "}";
                }
            }
            // Each result under the member and the offset it was asked for, as the code returns it.
            const auto at = call.find('@');
            elements += std::string(elements.empty() ? "" : ",") + R"({"id":)" + call.substr(0, at) +
                        R"(,"offset":)" + (at == std::string::npos ? "0" : call.substr(at + 1)) +
                        R"(,"friends":)" + element + "}";
        }
        // The errors come after the response, so a reader that goes through the text from the
        // front meets the lists first and the reasons last. Without a refusal the member is left
        // out altogether.
        return R"({"response":[)" + elements + "]" +
               (errors.empty() ? "" : R"(,"execute_errors":[)" + errors + "]") + "}";
    }

    // The initializers go by position, so their order has to follow the fields of ExportServices.
    // `finish`, `send_ahead` and `skipping` are read here, as run() begins, and must be set before
    // it; the rest is reached through `this` and may change during the run.
    vkf::ExportServices services() {
        return vkf::ExportServices{
            [this](const std::string& url, std::string_view secret) {
                EXPECT_EQ(secret, token);
                // The start is taken before the transfer's 10 ms are added, so the tests of pacing
                // compare starts with starts, and a retry's wait counts from the end of the
                // request before it.
                request_starts.push_back(now - began);
                now += 10ms;  // the transfer takes a while
                if (url.find("/method/execute?") != std::string::npos) {
                    // The calls are parsed out of the address and the address is built from them
                    // again. If the two are equal, calls_in has read every id and offset the
                    // exporter put in.
                    EXPECT_EQ(url, vkf::execute_url(parsed_calls(url), token));
                    return execute(url);
                }
                return friends_get(url);
            },
            [this](const std::string& id, std::string_view text) {
                // Thrown before anything is noted, so a member that cannot be saved is in neither
                // `saved` nor `ends` as a saved one.
                if (unsaveable.contains(id)) {
                    throw std::runtime_error("Unable to create file \"" + id + ".txt\": Permission denied");
                }
                saved[id] = std::string(text);
                ends.push_back("saved " + id);
                if (table != nullptr) {
                    table->add(id, std::string(text));
                }
            },
            [this] { return now; },
            [this](Clock::duration wait) {
                // A stop returns false without moving the clock, which tells the run that the wait
                // was not completed. Otherwise the clock jumps by the whole wait, and no time
                // really passes.
                pauses.push_back(wait);
                if (stop_while_waiting) {
                    stop = SIGINT;
                }
                if (stop != 0) {
                    return false;
                }
                now += wait;
                return true;
            },
            [this] { return stop; },
            skipping ? AlreadySaved([this](const std::string& id) { return existing.contains(id); })
                     : AlreadySaved(),
            [this](const std::string& id, std::chrono::sys_seconds read_at, std::int64_t count,
                   const TUsers& users) {
                // The history fails here after the list was saved, so such a member is in `saved`
                // and yet has to be counted as failed.
                if (unrecordable.contains(id)) {
                    throw std::runtime_error("The history \"h\" could not be used: disk I/O error.");
                }
                Recorded record{id, saved.contains(id), count, {}, read_at};
                for (const TUser& user : users) {
                    record.friends.push_back(user.Id);
                }
                recorded.push_back(record);
            },
            [this](const std::string& id) {
                // Told for members that failed and for members skipped alike; a table needs both,
                // so as not to hold later rows back for a member that will bring none.
                ends.push_back("not " + id);
                if (table != nullptr) {
                    table->drop(id);
                }
            },
            nullptr,
            {},  // each list is in place once saved
            finish,
            {},  // nor groups sealed ahead
            send_ahead,
        };
    }

    static std::vector<vkf::FriendsCall> parsed_calls(const std::string& url) {
        std::vector<vkf::FriendsCall> calls;
        for (const std::string& call : calls_in(url)) {
            const auto at = call.find('@');
            // The id is read as a 64-bit number, and std::stoll throws on a larger one. That holds
            // because members with longer ids are not put into a batch.
            calls.push_back({std::stoll(call.substr(0, at)),
                             at == std::string::npos ? 0 : std::stoi(call.substr(at + 1))});
        }
        return calls;
    }
};

TEST_F(ExportRun, SavesEachListAndGoesOnPastFailures) {
    // Each member ends in another way: 2 and 4 fail in transfer, 3 is an empty list, 5 breaks at
    // its second friend, 6 is read but cannot be saved, -7 has a negative id and 8 has no script,
    // so it is refused.
    replies["1"] = {list_reply("11")};
    replies["2"] = {"!HTTP/1.1 500 Internal Server Error."};
    replies["3"] = {R"({"response":{"count":0,"items":[]}})"};
    replies["4"] = {"!Socket Error # 104\r\nConnection reset by peer."};
    replies["5"] = {
        R"({"response":{"count":3,"items":[{"id":51,"first_name":"A","last_name":"B"},{"id":"x"}]}})"};
    replies["6"] = {list_reply("61")};
    replies["-7"] = {list_reply("71")};
    unsaveable = {"6"};
    std::string report;
    const vkf::ExportTally tally = run({"1", "2", "3", "4", "5", "6", "-7", "8"}, 0, &report);

    EXPECT_EQ(asked, (std::vector<std::string>{"1", "2", "3", "4", "5", "6", "-7", "8"}));
    EXPECT_EQ(saved, (std::map<std::string, std::string>{
                         {"1", "11 Иван Петров https://vk.com/id11\n2 Ann Lee https://vk.com/id2\n"},
                         {"3", ""},
                         {"-7", "71 Иван Петров https://vk.com/id71\n2 Ann Lee https://vk.com/id2\n"},
                     }));
    // Saved are 1, 3 and -7; failed are 2, 4, 5, 6 and 8. The empty list of 3 counts as saved. In
    // the report the number in brackets counts failures too: -7 is [7/8] because six members ended
    // before it.
    EXPECT_EQ(tally.members, 8U);
    EXPECT_EQ(tally.saved, 3U);
    EXPECT_EQ(tally.failed, 5U);
    EXPECT_EQ(tally.stop_signal, 0);
    // A reply that breaks part way saves nothing, not the friends read before the fault. Each
    // message ends with a full stop, as in the window's error dialog.
    EXPECT_EQ(report,
              "[1/8] 1: 2 friends\n"
              "2: HTTP/1.1 500 Internal Server Error.\n"
              "[3/8] 3: 0 friends\n"
              "4: Socket Error # 104 Connection reset by peer.\n"
              "5: \"x\" is an invalid integer.\n"
              "6: Unable to create file \"6.txt\": Permission denied.\n"
              "[7/8] -7: 2 friends\n"
              "8: VK API error 30: This profile is private.\n"
              "8 members: 3 saved, 5 failed\n");
    EXPECT_TRUE(pauses.empty()) << "no limit, no refusal 6: no waiting";
}

TEST_F(ExportRun, EachSavedListIsRecordedAfterItsFileAndFailuresAreNot) {
    replies["1"] = {list_reply("11")};
    replies["2"] = {"!HTTP/1.1 500 Internal Server Error."};
    replies["3"] = {R"({"response":{"count":0,"items":[]}})"};
    replies["4"] = {list_reply("41")};
    replies["5"] = {list_reply("51")};
    unsaveable = {"4"};
    unrecordable = {"5"};
    // Cut to whole seconds like read_at; uncut, this time could lie after a read_at taken within
    // the same second.
    const auto before = std::chrono::floor<std::chrono::seconds>(std::chrono::system_clock::now());
    std::string report;
    const vkf::ExportTally tally = run({"1", "2", "3", "4", "5"}, 0, &report);
    const auto after = std::chrono::floor<std::chrono::seconds>(std::chrono::system_clock::now());

    // Member 4 was not saved and 5's history threw, so besides the failed transfer of 2 neither
    // leaves a record. The size is asserted because the lines below index the first two.
    ASSERT_EQ(recorded.size(), 2U);
    EXPECT_EQ(recorded[0].id, "1");
    EXPECT_TRUE(recorded[0].saved_first);
    EXPECT_EQ(recorded[0].count, 5);  // the service's count, not the two friends listed
    EXPECT_EQ(recorded[0].friends, (std::vector<std::string>{"11", "2"}));
    EXPECT_EQ(recorded[1].id, "3");
    EXPECT_EQ(recorded[1].count, 0);
    EXPECT_TRUE(recorded[1].friends.empty());
    for (const Recorded& r : recorded) {
        EXPECT_GE(r.read_at, before);  // the wall clock in UTC, not the run's pacing clock
        EXPECT_LE(r.read_at, after);
    }
    // A list whose history failed is saved, but the member counts as failed.
    EXPECT_TRUE(saved.contains("5"));
    // Saved are 1 and 3. Member 5 moves to the failed ones with 2 and 4, although its list is in
    // `saved`.
    EXPECT_EQ(tally.saved, 2U);
    EXPECT_EQ(tally.failed, 3U);
    EXPECT_NE(report.find("5: The history \"h\" could not be used: disk I/O error.\n"), std::string::npos)
        << report;
}

TEST_F(ExportRun, RefusalSixIsTriedAgainAfterASecondAtMostThreeTimes) {
    const std::string too_many = refusal(6, "Too many requests per second");
    struct Case {
        const char* name;
        std::vector<std::string> script;
        std::size_t requests;
        bool saved;
    };
    const std::vector<Case> cases{
        {"one refusal", {too_many, list_reply("9")}, 2, true},
        {"three refusals, the last try answers", {too_many, too_many, too_many, list_reply("9")}, 4, true},
        {"refused every time", {too_many}, 4, false},
        {"another refusal is not tried again",
         {refusal(5, "User authorization failed"), list_reply("9")},
         1,
         false},
        {"a failed transfer is not tried again", {"!Read timed out.", list_reply("9")}, 1, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // next_reply uses scripts up, so each case starts from its own fresh copy.
        replies = {{"9", c.script}};
        asked.clear();
        pauses.clear();
        saved.clear();
        std::string report;
        const auto tally = run({"9"}, 0, &report);
        EXPECT_EQ(asked.size(), c.requests);
        EXPECT_EQ(saved.count("9"), c.saved ? 1U : 0U);
        EXPECT_EQ(tally.failed, c.saved ? 0U : 1U);
        // The rate is 0, so every pause belongs to a retry: two requests mean one wait of a
        // second, four mean three, and a single request none. Four requests are the most there can
        // be, the first try and three more.
        EXPECT_EQ(pauses, std::vector<Clock::duration>(std::min<std::size_t>(c.requests - 1, 3), 1s));
        if (std::string(c.name) == "refused every time") {
            EXPECT_NE(report.find("9: VK API error 6: Too many requests per second.\n"), std::string::npos)
                << report;
        }
    }
}

TEST_F(ExportRun, RequestStartsAreSpacedByTheRateRetriesIncluded) {
    const std::string too_many = refusal(6, "Too many requests per second");
    replies = {{"1", {list_reply("1")}},
               {"2", {too_many, list_reply("2")}},
               {"3", {list_reply("3")}},
               {"4", {list_reply("4")}}};
    run({"1", "2", "3", "4"}, 4);
    // Four members and one retry make five starts.
    ASSERT_EQ(request_starts.size(), 5U);
    // 1 at 0; 2 at 250 ms; its retry a second after the refusal came (260 ms); 3 and 4 a quarter
    // of a second after the start before each.
    EXPECT_EQ(request_starts, (std::vector<Clock::duration>{0ms, 250ms, 1260ms, 1510ms, 1760ms}));
    for (std::size_t i = 1; i < request_starts.size(); ++i) {
        EXPECT_GE(request_starts[i] - request_starts[i - 1], 250ms);
    }
}

TEST_F(ExportRun, ARequestWaitsASecondFromTheEndOfTheOneRateRequestsBefore) {
    for (const char* id : {"1", "2", "3", "4"}) {
        replies[id] = {list_reply(id)};
    }
    // The first request takes half a second (say, a new connection's handshake); the others 10 ms.
    during_request = [this](const std::string& id) {
        if (id == "1") {
            now += 490ms;
        }
    };
    run({"1", "2", "3", "4"}, 3);
    // At 3 a second, starts are a third of a second apart, rounded up to the nanosecond. Request 2
    // can only start when 1 ends, at 500 ms; 3 follows a third later, at 833.333334 ms. Request 4
    // would be due near 1167 ms by that spacing, but waits until a second after the end of request
    // 1, three requests back: 1500 ms.
    EXPECT_EQ(request_starts, (std::vector<Clock::duration>{0ms, 500ms, 833333334ns, 1500ms}));
}

TEST_F(ExportRun, AStopEndsTheRunOnceTheRequestUnderWayIsSaved) {
    for (const int number : {SIGINT, SIGTERM}) {
        SCOPED_TRACE(number);
        replies = {{"1", {list_reply("1")}}, {"2", {list_reply("2")}}, {"3", {list_reply("3")}}};
        asked.clear();
        saved.clear();
        // The stop of the round before is still set and would end this run before its first
        // request.
        stop = 0;
        during_request = [this, number](const std::string& id) {
            if (id == "2") {
                // The signal comes while 2 is being asked for. Its reply still arrives and is
                // saved, and 3 is the one member not tried.
                stop = number;
            }
        };
        std::string report;
        const auto tally = run({"1", "2", "3"}, 0, &report);
        EXPECT_EQ(asked, (std::vector<std::string>{"1", "2"}));
        EXPECT_EQ(saved.size(), 2U);
        EXPECT_EQ(saved.count("2"), 1U) << "the answered request is saved";
        EXPECT_EQ(tally.stop_signal, number);
        EXPECT_EQ(report,
                  "[1/3] 1: 2 friends\n[2/3] 2: 2 friends\n3 members: 2 saved, 0 failed, 1 not tried "
                  "(interrupted)\n");
    }
}

TEST_F(ExportRun, AStopDuringAWaitSendsNothingMore) {
    const std::string too_many = refusal(6, "Too many requests per second");
    struct Case {
        const char* name;
        int rate;
        std::vector<std::string> first_replies;
        // Zero in the first case: a member whose retry was cut off is neither saved nor failed, as
        // it never got a final answer. One in the second: 1 is saved before the wait for 2's turn
        // is cut short.
        std::size_t done;  // members saved or failed
    };
    // Stopped while waiting to try a refusal again, and while waiting for the pacer's turn.
    const std::vector<Case> cases{{"refusal wait", 0, {too_many, list_reply("1")}, 0},
                                  {"pacer wait", 1, {list_reply("1")}, 1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        replies = {{"1", c.first_replies}, {"2", {list_reply("2")}}};
        asked.clear();
        saved.clear();
        stop = 0;
        stop_while_waiting = true;
        const auto tally = run({"1", "2"}, c.rate);
        EXPECT_EQ(asked, std::vector<std::string>{"1"});
        EXPECT_EQ(tally.stop_signal, SIGINT);
        EXPECT_EQ(tally.saved + tally.failed, c.done);
        EXPECT_EQ(saved.size(), c.done);
    }
}

TEST_F(ExportRun, AStopWithTheLastMemberIsStillTold) {
    replies = {{"1", {list_reply("1")}}};
    // No member is left to try, so only the signal in the tally tells that a stop came.
    during_request = [this](const std::string&) { stop = SIGINT; };
    const auto tally = run({"1"}, 3);
    EXPECT_EQ(tally.saved, 1U);
    EXPECT_EQ(saved.size(), 1U);
    EXPECT_EQ(tally.stop_signal, SIGINT);
}

// --- many members a request ------------------------------------------------------------------

TEST_F(ExportRun, MembersGoInBatchesAndALoneMemberWithTheWindowsRequest) {
    settings.batch = 3;
    replies["1"] = {list_reply("11")};
    replies["2"] = {refusal(30, "This profile is private")};
    replies["3"] = {R"({"response":{"count":0,"items":[]}})"};
    replies["4"] = {refusal(18, "User was deleted or banned")};
    replies["5"] = {list_reply("51")};
    replies["6"] = {list_reply("61")};
    replies["7"] = {list_reply("71")};
    std::string report;
    const vkf::ExportTally tally = run({"1", "2", "3", "4", "5", "6", "7"}, 0, &report);

    // Seven members in threes leave one over. In the second batch 5 and 6 are reported before 4,
    // so they are the fourth and fifth to end, after 1, 3 and 2.
    EXPECT_EQ(requests, (std::vector<std::string>{"execute 1,2,3", "execute 4,5,6", "friends.get 7"}));
    EXPECT_EQ(saved.size(), 5U);
    EXPECT_EQ(saved["5"], "51 Иван Петров https://vk.com/id51\n2 Ann Lee https://vk.com/id2\n");
    EXPECT_EQ(saved["3"], "");
    EXPECT_EQ(tally.saved, 5U);
    EXPECT_EQ(tally.failed, 2U);
    // Each false takes the reason of its own execute_errors entry, the same text a lone request gives.
    // Lists are saved as they are read; the reasons come at the end of the reply, and so do failures.
    EXPECT_EQ(report,
              "[1/7] 1: 2 friends\n"
              "[2/7] 3: 0 friends\n"
              "2: VK API error 30: This profile is private.\n"
              "[4/7] 5: 2 friends\n"
              "[5/7] 6: 2 friends\n"
              "4: VK API error 18: User was deleted or banned.\n"
              "[7/7] 7: 2 friends\n"
              "7 members: 5 saved, 2 failed\n");
}

// --depth=2: the friends of the members given, each person once and after the members, in the same
// batches; a friend's list that cannot be read is counted, a member's still fails the run.
TEST_F(ExportRun, DepthTwoAsksForEachFriendsListOnceAfterTheMembers) {
    settings.batch = 3;
    settings.depth = 2;
    // Unlike list_reply, the count here matches the friends listed, and the test chooses every id,
    // since it is about which persons overlap.
    const auto friends = [](const std::vector<int>& ids) {
        std::string items;
        for (const int id : ids) {
            items += std::string(items.empty() ? "" : ",") + R"({"id":)" + std::to_string(id) +
                     R"(,"first_name":"F","last_name":"L"})";
        }
        return R"({"response":{"count":)" + std::to_string(ids.size()) + R"(,"items":[)" + items + "]}}";
    };
    replies["1"] = {friends({2, 10, 11})};
    replies["2"] = {friends({1, 10, 12, 13})};
    replies["3"] = {refusal(30, "This profile is private")};
    replies["10"] = {friends({1, 2, 11, 99})};  // a friend's friends are not asked for
    replies["11"] = {refusal(30, "This profile is private")};
    replies["12"] = {refusal(18, "User was deleted or banned")};
    replies["13"] = {friends({2})};
    std::string report;
    const vkf::ExportTally tally = run({"1", "2", "3"}, 0, &report);

    // From 1 come 10 and 11, from 2 come 12 and 13. Member 2 in the first list and member 1 in the
    // second are known already, and 10 is met twice but asked once. That leaves four more requests
    // to make, which go in one batch of three and one alone. 99 is a friend of 10 only and so is
    // too far away.
    EXPECT_EQ(requests, (std::vector<std::string>{"execute 1,2,3", "execute 10,11,12", "friends.get 13"}));
    EXPECT_EQ(asked, (std::vector<std::string>{"1", "2", "3", "10", "11", "12", "13"}));
    EXPECT_EQ(saved.size(), 4U);
    EXPECT_EQ(saved["10"], lines_of(1, 2) + lines_of(11, 11) + lines_of(99, 99));
    EXPECT_EQ(tally.members, 7U);
    EXPECT_EQ(tally.saved, 4U);
    EXPECT_EQ(tally.failed, 1U);  // member 3, given on the command line
    EXPECT_EQ(tally.hidden, 2U);
    // The total grows as lists are read: 3 members and 2 new friends make 5, and 2 more make 7.
    // The private lists of 11 and 12 get no line of their own but count as ended, which is why 13
    // is [7/7] straight after [4/7].
    EXPECT_EQ(report,
              "[1/5] 1: 3 friends\n"
              "[2/7] 2: 4 friends\n"
              "3: VK API error 30: This profile is private.\n"
              "[4/7] 10: 4 friends\n"
              "[7/7] 13: 1 friends\n"
              "7 members: 4 saved, 1 failed, 2 private\n");
}

TEST_F(ExportRun, AnElementThatCannotBeReadFailsItsMemberAlone) {
    settings.batch = 25;
    replies["1"] = {list_reply("11")};
    // The "=" puts a damaged list into an otherwise sound response. The friend has no last name
    // here, and the count of the next one is not a number. As the JSON itself is well formed, the
    // reader can go on to member 4.
    replies["2"] = {R"(={"count":3,"items":[{"id":21,"first_name":"A"}]})"};
    replies["3"] = {R"(={"count":"many","items":[]})"};
    replies["4"] = {list_reply("41")};
    std::string report;
    run({"1", "2", "3", "4"}, 0, &report);
    EXPECT_EQ(requests, std::vector<std::string>{"execute 1,2,3,4"});
    EXPECT_EQ(report,
              "[1/4] 1: 2 friends\n"
              "2: The reply from VK has no \"response.items[0].last_name\".\n"
              "3: \"many\" is an invalid integer.\n"
              "[4/4] 4: 2 friends\n"
              "4 members: 2 saved, 2 failed\n");
}

TEST_F(ExportRun, RefusalsOfAWholeBatch) {
    const std::string too_many = refusal(6, "Too many requests per second");
    const std::string too_big =
        refusal(13, "Runtime error occurred during code invocation: Response size is too big");
    struct Case {
        const char* name;
        // These answer the execute requests in order until they run out; later ones are answered
        // from `replies`. Requests for a lone member do not draw on them.
        std::vector<std::string> batch_answers;
        std::vector<std::string> requests;
        std::size_t saved;
        std::size_t pauses;
        std::string message;  // each failed member's
    };
    // Five members split into three and two, the first half being the larger and asked first. In
    // the case that goes down to members alone, the four refusals are used up by 1 to 5, 1 to 3, 1
    // and 2, and 4 and 5. Refusal 6 is different: the same batch is repeated after a second, three
    // times at most, and then fails without being split.
    const std::vector<Case> cases{
        {"6 is tried again a second later",
         {too_many, too_many},
         {"execute 1,2,3,4,5", "execute 1,2,3,4,5", "execute 1,2,3,4,5"},
         5,
         2,
         ""},
        {"6 four times fails every member",
         {too_many, too_many, too_many, too_many},
         std::vector<std::string>(4, "execute 1,2,3,4,5"),
         0,
         3,
         "VK API error 6: Too many requests per second."},
        {"13 splits the batch in halves",
         {too_big},
         {"execute 1,2,3,4,5", "execute 1,2,3", "execute 4,5"},
         5,
         0,
         ""},
        {"a reply too large for the client splits it too",
         {"!" + std::string(vkf::reply_too_large), "!" + std::string(vkf::reply_too_large)},
         {"execute 1,2,3,4,5", "execute 1,2,3", "execute 1,2", "friends.get 3", "execute 4,5"},
         5,
         0,
         ""},
        {"halves down to members alone, who are asked as the window asks",
         {too_big, too_big, too_big, too_big},
         {"execute 1,2,3,4,5", "execute 1,2,3", "execute 1,2", "friends.get 1", "friends.get 2",
          "friends.get 3", "execute 4,5", "friends.get 4", "friends.get 5"},
         5,
         0,
         ""},
        {"any other refusal fails every member with its text",
         {refusal(5, "User authorization failed: invalid access_token")},
         {"execute 1,2,3,4,5"},
         0,
         0,
         "VK API error 5: User authorization failed: invalid access_token."},
        {"so does a failed transfer", {"!Read timed out."}, {"execute 1,2,3,4,5"}, 0, 0, "Read timed out."},
        {"and a reply that is not JSON",
         {"<html>"},
         {"execute 1,2,3,4,5"},
         0,
         0,
         "Invalid character at line 0, pos 0: '<'."},
    };
    settings.batch = 25;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        forget_requests();
        replies.clear();
        for (const char* id : {"1", "2", "3", "4", "5"}) {
            replies[id] = {list_reply(id)};
        }
        batch_replies = c.batch_answers;
        std::string report;
        const auto tally = run({"1", "2", "3", "4", "5"}, 0, &report);
        EXPECT_EQ(requests, c.requests);
        EXPECT_EQ(tally.saved, c.saved);
        EXPECT_EQ(saved.size(), c.saved);
        EXPECT_EQ(pauses, std::vector<Clock::duration>(c.pauses, 1s));
        // An empty message marks the cases in which every member is saved in the end; their order
        // of reports is not compared here.
        if (!c.message.empty()) {
            EXPECT_EQ(report, "1: " + c.message + "\n2: " + c.message + "\n3: " + c.message + "\n4: " +
                                  c.message + "\n5: " + c.message + "\n5 members: 0 saved, 5 failed\n");
        }
    }
}

TEST_F(ExportRun, AReplyThatBreaksPartWayFailsOnlyTheMembersNotReadYet) {
    settings.batch = 25;
    const std::string first = R"({"count":1,"items":[{"id":11,"first_name":"A","last_name":"B"}]})";
    // The text stops right after the third member's "count":. Members 1 and 2 are complete by then
    // and keep their lists; 3 is cut off and 4 is not reached, so both get the reader's error.
    const std::string reply = R"({"response":[{"id":1,"offset":0,"friends":)" + first +
                              R"(},{"id":2,"offset":0,"friends":)" + first +
                              R"(},{"id":3,"offset":0,"friends":{"count":)";
    batch_replies = {reply};
    std::string report;
    const auto tally = run({"1", "2", "3", "4"}, 0, &report);
    EXPECT_EQ(requests, std::vector<std::string>{"execute 1,2,3,4"});
    EXPECT_EQ(tally.saved, 2U);
    const std::string broken =
        "Error at line 0, Pos " + std::to_string(reply.size()) + ":Unexpected EOF encountered.\n";
    EXPECT_EQ(report, "[1/4] 1: 1 friends\n[2/4] 2: 1 friends\n3: " + broken + "4: " + broken +
                          "4 members: 2 saved, 2 failed\n");
}

TEST_F(ExportRun, IdsPastSixtyFourBitsAreAskedAlone) {
    settings.batch = 25;
    // Twenty digits, while the largest signed 64-bit number, 9223372036854775807, has nineteen.
    const std::string huge = "99999999999999999999";
    replies["1"] = {list_reply("11")};
    replies["2"] = {list_reply("21")};
    replies["3"] = {list_reply("31")};
    replies[huge] = {refusal(113, "Invalid user id")};
    run({"1", huge, "2", "3"}, 0);
    // The order given is kept: the long id ends the batch begun with 1, which is then alone and
    // goes with friends.get. After it, 2 and 3 share a batch again.
    EXPECT_EQ(requests, (std::vector<std::string>{"friends.get 1", "friends.get " + huge, "execute 2,3"}));
    EXPECT_EQ(saved.size(), 3U);
}

TEST_F(ExportRun, AStopBetweenTheHalvesOfASplitBatchLeavesTheSecondUnasked) {
    settings.batch = 4;
    for (const char* id : {"1", "2", "3", "4"}) {
        replies[id] = {list_reply(id)};
    }
    batch_replies = {refusal(13, "Response size is too big")};
    during_request = [this](const std::string& /*id*/) {
        // The log already holds the request under way, so a size of 2 means the first half, 1 and
        // 2, is being asked for. Its lists are saved; 3 and 4 are counted as not tried.
        if (requests.size() == 2) {
            stop = SIGTERM;
        }
    };
    std::string report;
    const auto tally = run({"1", "2", "3", "4"}, 0, &report);
    EXPECT_EQ(requests, (std::vector<std::string>{"execute 1,2,3,4", "execute 1,2"}));
    EXPECT_EQ(saved.size(), 2U);
    EXPECT_EQ(tally.stop_signal, SIGTERM);
    EXPECT_EQ(
        report,
        "[1/4] 1: 2 friends\n[2/4] 2: 2 friends\n4 members: 2 saved, 0 failed, 2 not tried (interrupted)\n");
}

// --- whole lists -----------------------------------------------------------------------------

TEST_F(ExportRun, LongListsAreAskedForPageByPageInTheNextBatches) {
    settings.batch = 3;
    // 12000 friends take pages of 5000, 5000 and 2000, so member 1 needs three requests, while the
    // 7000 of member 3 need two. A member is reported when its last page is in: 2 comes first, and
    // 1 only in the third batch.
    replies["1"] = {page_reply(12000, 100000, 5000), page_reply(12000, 105000, 5000),
                    page_reply(12000, 110000, 2000)};
    replies["2"] = {list_reply("21")};
    replies["3"] = {page_reply(7000, 300000, 5000), page_reply(7000, 305000, 2000)};
    replies["4"] = {list_reply("41")};
    replies["5"] = {list_reply("51")};
    std::string report;
    const auto tally = run({"1", "2", "3", "4", "5"}, 0, &report);
    // The pages due come first in a batch, new members fill it up.
    EXPECT_EQ(requests,
              (std::vector<std::string>{"execute 1,2,3", "execute 1@5000,3@5000,4", "execute 1@10000,5"}));
    EXPECT_EQ(tally.saved, 5U);
    EXPECT_EQ(saved["1"], lines_of(100000, 111999)) << "the pages joined in the service's order";
    EXPECT_EQ(saved["3"], lines_of(300000, 306999));
    EXPECT_EQ(report,
              "[1/5] 2: 2 friends\n"
              "[2/5] 3: 7000 friends\n"
              "[3/5] 4: 2 friends\n"
              "[4/5] 1: 12000 friends\n"
              "[5/5] 5: 2 friends\n"
              "5 members: 5 saved, 0 failed\n");
}

// As fast as it goes, the next batch is sent ahead before this one's request goes out, to be read
// once this one's reply is; the pages this batch leaves for later go in the batch after it. At a
// rate nothing is sent ahead, and a stop makes what was sent ahead unwanted.
TEST_F(ExportRun, AsFastAsItGoesTheNextBatchIsSentAheadOfItsTurn) {
    struct Case {
        int rate;
        std::vector<std::string> requests;  // "ahead" where sent ahead
    };
    // With no rate, 3 and 4 are sent ahead before the reply for 1 and 2 shows that 1 has a second
    // page. That page therefore goes with 5, one batch later. At a rate of 3 each batch is put
    // together after the reply before it, so the page goes at once, with 3.
    for (const Case& c : {Case{0,
                               {"ahead execute 3,4", "execute 1,2", "ahead execute 1@5000,5", "execute 3,4",
                                "execute 1@5000,5"}},
                          Case{3, {"execute 1,2", "execute 1@5000,3", "execute 4,5"}}}) {
        SCOPED_TRACE(c.rate);
        forget_requests();
        settings.batch = 2;
        replies = {{"1", {page_reply(7000, 100000, 5000), page_reply(7000, 105000, 2000)}},
                   {"2", {list_reply("21")}},
                   {"3", {list_reply("31")}},
                   {"4", {list_reply("41")}},
                   {"5", {list_reply("51")}}};
        send_ahead = [this](const std::string& url, const vkf::ExportServices::StillWanted& still_wanted) {
            // The question is put with the reply of the request before the one sent ahead: a
            // response lets the run go on to it, a refusal 6 does not.
            EXPECT_TRUE(still_wanted(R"({"response":[]})"));
            EXPECT_FALSE(still_wanted(R"({"error":{"error_code":6}})"))
                << "a refusal is asked for again first";
            // Logged in the same list as the requests made in their turn, so the comparison covers
            // the order between the two kinds.
            requests.push_back("ahead " + request_named(url));
        };
        const vkf::ExportTally tally = run({"1", "2", "3", "4", "5"}, c.rate);
        EXPECT_EQ(requests, c.requests);
        EXPECT_EQ(tally.saved, 5U);
        EXPECT_EQ(saved["1"], lines_of(100000, 106999));
    }
    // A stop during a request: the batch sent ahead of it is no longer wanted once its reply is read.
    forget_requests();
    replies = {{"1", {list_reply("1")}}, {"2", {list_reply("2")}}, {"3", {list_reply("3")}}};
    vkf::ExportServices::StillWanted wanted;
    // Each request sent ahead replaces the one kept, so after the run this is the question for the
    // last of them: member 3, sent ahead before 2 was asked for.
    send_ahead = [&wanted](const std::string& /*url*/, vkf::ExportServices::StillWanted still_wanted) {
        wanted = std::move(still_wanted);
    };
    during_request = [this](const std::string& id) {
        if (id == "2") {
            stop = SIGINT;
        }
    };
    settings.batch = 1;
    const vkf::ExportTally tally = run({"1", "2", "3"}, 0);
    EXPECT_EQ(asked, (std::vector<std::string>{"1", "2"}));
    // Calling an empty std::function throws, so a run that sent nothing ahead has to fail here
    // first.
    ASSERT_TRUE(wanted);
    EXPECT_FALSE(wanted(R"({"response":{"count":0,"items":[]}})")) << "the stop came while 2 was asked for";
    EXPECT_EQ(tally.stop_signal, SIGINT);
    EXPECT_EQ(tally.saved, 2U);
}

TEST_F(ExportRun, AListEndsAtItsCountOrAShortPageAndAFailedPageFailsTheMember) {
    struct Case {
        const char* name;
        std::vector<std::string> pages;
        // Every request in order, with retries: in the case of the refused page the offset 5000 is
        // there twice, as refusal 6 is tried again and refusal 30 is final.
        std::vector<std::string> asked;
        std::string outcome;
    };
    const std::vector<Case> cases{
        {"exactly one page", {page_reply(5000, 1, 5000)}, {"7"}, "[1/1] 7: 5000 friends\n"},
        {"a short page ends it whatever the count",
         {page_reply(9000, 1, 4999)},
         {"7"},
         "[1/1] 7: 4999 friends\n"},
        {"the count is reached",
         {page_reply(10000, 1, 5000), page_reply(10000, 5001, 5000)},
         {"7", "7@5000"},
         "[1/1] 7: 10000 friends\n"},
        {"a refused page",
         {page_reply(6000, 1, 5000), refusal(6, "Too many requests per second"),
          refusal(30, "This profile is private")},
         {"7", "7@5000", "7@5000"},
         "7: VK API error 30: This profile is private.\n"},
        {"a page that breaks",
         {page_reply(6000, 1, 5000), "!Connection Closed Gracefully."},
         {"7", "7@5000"},
         "7: Connection Closed Gracefully.\n"},
        {"a list that never ends",
         [] {
             std::vector<std::string> replies;
             // This scripts 40 full pages, twice as many as the run may read, so that it is the
             // limit and not the end of the script that stops it.
             for (int first = 1; first < 200000; first += 5000) {
                 replies.push_back(page_reply(2000000, first, 5000));
             }
             return replies;
         }(),
         [] {
             std::vector<std::string> pages{"7"};
             // The first request and the offsets 5000 to 95000 make 20 pages, or 100000 friends.
             // The count promises more, so the member fails instead of being saved cut short.
             for (int offset = 5000; offset < 100000; offset += 5000) {
                 pages.push_back("7@" + std::to_string(offset));
             }
             return pages;
         }(),
         "7: The friend list from VK goes on past 100000 friends.\n"},
        {"pages that overlap keep each friend once",
         {page_reply(7000, 1, 5000), page_reply(7000, 4001, 3000)},
         {"7", "7@5000"},
         "[1/1] 7: 7000 friends\n"},
        {"a service that ignores where a page starts",
         {page_reply(12000, 1, 5000)},
         {"7", "7@5000"},
         "7: The friend list from VK repeats itself: its page from friend 5000 on brings no friend not read "
         "before.\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        forget_requests();
        replies = {{"7", c.pages}};
        std::string report;
        run({"7"}, 0, &report);
        EXPECT_EQ(asked, c.asked);
        EXPECT_EQ(report.substr(0, report.find('\n') + 1), c.outcome);
        // An expected outcome that starts with a bracket is a progress line, so the member was
        // saved; the others are error lines.
        EXPECT_EQ(saved.size(), c.outcome.starts_with("[") ? 1U : 0U) << "nothing partial is written";
        if (!saved.empty()) {
            // The number is read from the expected line: in "[1/1] 7: 5000 friends" it follows the
            // first colon and space, and stoul stops at the space after it. The overlapping pages
            // hold 1 to 5000 and 4001 to 7000, so the thousand friends met twice must appear once
            // for 7000 lines to match.
            const std::size_t friends = std::stoul(c.outcome.substr(c.outcome.find(": ") + 2));
            EXPECT_EQ(saved["7"], lines_of(1, static_cast<int>(friends))) << "each friend once, in order";
        }
    }
}

// --- formats and skipping ---------------------------------------------------------------------

TEST_F(ExportRun, ListsAreSavedInTheFormatAsked) {
    replies["1"] = {list_reply("11")};
    settings.format = vkf::ListFormat::csv;
    run({"1"}, 0);
    // CSV has a header and ends its lines with CR LF; JSON Lines has no header and ends them with
    // LF. The second run replaces the first one's text under the same id.
    EXPECT_EQ(saved["1"],
              "id,first_name,last_name,link\r\n11,Иван,Петров,https://vk.com/id11\r\n2,Ann,Lee,https://"
              "vk.com/id2\r\n");
    settings.format = vkf::ListFormat::jsonl;
    run({"1"}, 0);
    EXPECT_EQ(
        saved["1"],
        "{\"id\":11,\"first_name\":\"Иван\",\"last_name\":\"Петров\",\"link\":\"https://vk.com/id11\"}\n"
        "{\"id\":2,\"first_name\":\"Ann\",\"last_name\":\"Lee\",\"link\":\"https://vk.com/id2\"}\n");
}

// One table for all: rows with the member's id first, and every member the run gives up on told,
// so that the table writes the members in the order given though a long list ends last.
TEST_F(ExportRun, OneTableGetsEachMembersRowsInTheOrderGiven) {
    settings.batch = 3;
    settings.format = vkf::ListFormat::csv;
    settings.member_column = true;
    replies["1"] = {page_reply(6000, 100000, 5000), page_reply(6000, 105000, 1000)};
    replies["2"] = {refusal(30, "This profile is private")};
    replies["3"] = {list_reply("31")};
    replies["4"] = {list_reply("41")};
    std::string written;
    // The table is told the order of the members beforehand. It can hold back the rows of 3, which
    // arrive first, until 1 has its rows and 2 is known to bring none.
    vkf::RowOrder one_table({"1", "2", "3", "4"}, vkf::table_header(settings.format),
                            [&written](std::string_view text) { written += text; });
    table = &one_table;
    const auto tally = run({"1", "2", "3", "4"}, 0);
    // The table is finished before its text is looked at, so that everything it should write is
    // there.
    one_table.finish();

    EXPECT_EQ(requests, (std::vector<std::string>{"execute 1,2,3", "execute 1@5000,4"}));
    EXPECT_EQ(tally.saved, 3U);
    EXPECT_EQ(ends, (std::vector<std::string>{"saved 3", "not 2", "saved 1", "saved 4"}));
    // With the member column on, a list's own text has no header, since the table writes one for
    // all.
    EXPECT_EQ(saved["3"], "3,31,Иван,Петров,https://vk.com/id31\r\n3,2,Ann,Lee,https://vk.com/id2\r\n");
    // The header once, member 1's 6000 rows, then 3's and 4's; 2 has none.
    const std::string first = "member_id,id,first_name,last_name,link\r\n1,100000,";
    EXPECT_EQ(written.substr(0, first.size()), first);
    EXPECT_NE(written.find("\r\n1,105999,"), std::string::npos);
    const std::string last =
        "\r\n3,31,Иван,Петров,https://vk.com/id31\r\n3,2,Ann,Lee,https://vk.com/id2\r\n"
        "4,41,Иван,Петров,https://vk.com/id41\r\n4,2,Ann,Lee,https://vk.com/id2\r\n";
    EXPECT_TRUE(written.ends_with(last)) << written.substr(written.size() - 300);
    // One header, 6000 rows for member 1, and two rows each for 3 and 4.
    EXPECT_EQ(std::count(written.begin(), written.end(), '\n'), 1 + 6000 + 4);

    // JSON Lines: the member's id is the object's first field.
    ends.clear();
    settings.format = vkf::ListFormat::jsonl;
    // The table is finished and holds CSV, so this run's list must not be added to it.
    table = nullptr;
    run({"4"}, 0);
    EXPECT_EQ(
        saved["4"],
        "{\"member_id\":4,\"id\":41,\"first_name\":\"Иван\",\"last_name\":\"Петров\",\"link\":"
        "\"https://vk.com/id41\"}\n{\"member_id\":4,\"id\":2,\"first_name\":\"Ann\",\"last_name\":\"Lee\","
        "\"link\":\"https://vk.com/id2\"}\n");
}

// An items value that is not a list is a list not read, alone or in a batch: the member fails,
// nothing is saved for it and the history is told nothing (it would record every friend gone).
TEST_F(ExportRun, ItemsOfAnotherKindFailTheMemberAndAreNeverRecorded) {
    for (const char* items : {"null", "{}", "5", "\"x\"", "false"}) {
        // Alone, member 1 is asked with friends.get; in twos it shares an execute request with 2.
        // Both ways of reading a reply must refuse the same values with the same message, and
        // leave 2 unharmed.
        for (const std::size_t batch : {1U, 2U}) {
            SCOPED_TRACE(std::string(items) + " in batches of " + std::to_string(batch));
            settings.batch = batch;
            forget_requests();
            // forget_requests() leaves the history's log alone, and the size check below needs
            // this round's records only.
            recorded.clear();
            replies["1"] = {R"({"response":{"count":3,"items":)" + std::string(items) + "}}"};
            replies["2"] = {list_reply("21")};
            std::string report;
            const vkf::ExportTally tally = run({"1", "2"}, 0, &report);
            EXPECT_EQ(tally.failed, 1U);
            EXPECT_EQ(tally.saved, 1U);
            EXPECT_FALSE(saved.contains("1"));
            ASSERT_EQ(recorded.size(), 1U);
            EXPECT_EQ(recorded[0].id, "2");
            EXPECT_EQ(report.substr(0, report.find('\n') + 1),
                      "1: The reply from VK has no list in \"response.items\".\n");
        }
    }
}

// A list saved into one table is in place only once the table is: a table that cannot be finished
// saves none of them, says why once, and the summary counts them as failed.
TEST_F(ExportRun, ATableThatCannotBeFinishedCountsNoMemberSaved) {
    replies["1"] = {list_reply("11")};
    replies["2"] = {list_reply("21")};
    std::vector<std::size_t> finished;
    finish = [&finished](std::size_t saved) { finished.push_back(saved); };
    std::string report;
    vkf::ExportTally tally = run({"1", "2", "3"}, 0, &report);
    // The callback runs once and is given the number saved: 1 and 2, as 3 has no script and is
    // refused.
    EXPECT_EQ(finished, std::vector<std::size_t>{2});
    EXPECT_EQ((std::pair{tally.saved, tally.failed}), (std::pair<std::size_t, std::size_t>{2, 1}));
    EXPECT_TRUE(report.ends_with("3 members: 2 saved, 1 failed\n")) << report;

    finish = [](std::size_t /*saved*/) { throw std::runtime_error("Stream write error"); };
    tally = run({"1", "2", "3"}, 0, &report);
    // When the table fails, the two lists counted as saved move to the failed ones, next to 3. The
    // reason is written once for all of them, before the summary.
    EXPECT_EQ((std::pair{tally.saved, tally.failed}), (std::pair<std::size_t, std::size_t>{0, 3}));
    EXPECT_TRUE(
        report.ends_with("3: VK API error 30: This profile is private.\n"
                         "Stream write error.\n"
                         "3 members: 0 saved, 3 failed\n"))
        << report;

    // With nothing claimed saved, there is nothing to take back.
    tally = run({"3"}, 0, &report);
    EXPECT_EQ((std::pair{tally.saved, tally.failed}), (std::pair<std::size_t, std::size_t>{0, 1}));
    // The callback that throws is still set, yet its message is not in the report, because no
    // member was saved. The summary also says "1 member" in the singular.
    EXPECT_EQ(report, "3: VK API error 30: This profile is private.\n1 member: 0 saved, 1 failed\n");
}

TEST_F(ExportRun, MembersAlreadySavedAreSkippedAndCounted) {
    settings.batch = 25;
    for (const char* id : {"1", "2", "3", "4"}) {
        replies[id] = {list_reply(id)};
    }
    skipping = true;
    existing = {"2", "4"};
    std::string report;
    const auto tally = run({"1", "2", "3", "4"}, 0, &report);
    // Members are skipped before batches are formed, so 1 and 3 share a request and no place in it
    // is spent on 2 or 4.
    EXPECT_EQ(requests, std::vector<std::string>{"execute 1,3"});
    EXPECT_EQ(tally.skipped, 2U);
    // The skipped members count as ended from the start, so the first list saved is already [3/4].
    EXPECT_EQ(report, "[3/4] 1: 2 friends\n[4/4] 3: 2 friends\n4 members: 2 saved, 0 failed, 2 skipped\n");
    // Both skipped members are told before the first list is saved, so a table would not wait for
    // them.
    EXPECT_EQ(ends, (std::vector<std::string>{"not 2", "not 4", "saved 1", "saved 3"}));
}

}  // namespace
