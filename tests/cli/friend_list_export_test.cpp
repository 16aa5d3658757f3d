// The exporter's run against a scripted service: what is searched, saved, retried, reported and
// when it stops. The clock and the waits are the test's, so nothing here sleeps.
#include "cli/friend_list_export.h"

#include "base/text.h"
#include "lookup/vk_addresses.h"

#include <gtest/gtest.h>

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
#include <vector>

namespace {

using namespace std::chrono_literals;
using Clock = vkf::RequestPacer::Clock;

// The run() helper searches the captured output for the first eight characters, "cli0test", so
// ids, names and error texts in these tests must not contain them.
const std::string token = "cli0test0token0a1b2c3d4e5f6a7b8c9d0e1f2a3b4c5d6e7f8";

// The count of 5 is larger than the two friends listed, so a test can tell the service's own count
// from the number of friends read. The id is spliced in as a bare JSON number.
std::string list_reply(const std::string& first_id) {
    return R"({"response":{"count":5,"items":[{"id":)" + first_id +
           R"(,"first_name":"Иван","last_name":"Петров"},{"id":2,"first_name":"Ann","last_name":"Lee"}]}})";
}

// The text goes into the JSON string as it stands, so it must hold no quote or backslash.
std::string refusal(int code, const std::string& text) {
    return R"({"error":{"error_code":)" + std::to_string(code) + R"(,"error_msg":")" + text + R"("}})";
}

// The 8 is the length of "user_id=", which the address has to contain. For "user_id=-7&" the
// result is "-7"; with no "&" after it the id runs to the end of the address.
std::string user_id_in(const std::string& url) {
    const auto start = url.find("user_id=") + 8;
    return url.substr(start, url.find('&', start) - start);
}

// A scripted service and a clock that moves only when the run waits.
class ExportRun : public ::testing::Test {
  protected:
    // Each id answers with the next of its replies (the last one again once they run out); a reply
    // starting with "!" is thrown as the transfer's failure.
    std::map<std::string, std::vector<std::string>> replies;
    // Called during the request for an id, before its reply is returned.
    std::function<void(const std::string& id)> during_request = [](const std::string&) {};

    // The run() helper does not empty these records. A test that runs more than once in one
    // fixture clears the ones it checks, or they carry over from the case before.
    std::vector<std::string> asked;               // ids, in request order
    std::vector<Clock::duration> request_starts;  // since the run began
    std::vector<Clock::duration> pauses;
    std::map<std::string, std::string> saved;
    std::set<std::string> unsaveable;
    // What the run handed to the history, in order: id, whether its file was saved by then, count,
    // friends' ids.
    struct Recorded {
        std::string id;
        // Taken when the history is called, by looking the id up in the saved map, which is how
        // the order of file and history becomes visible.
        bool saved_first = false;
        std::int64_t count = 0;
        std::vector<std::string> friends;
        std::chrono::sys_seconds read_at;
    };
    std::vector<Recorded> recorded;
    std::set<std::string> unrecordable;
    // Zero means no stop was asked for; otherwise it is the signal's number. The run reads it
    // through a callback and it stays set until a test resets it.
    int stop = 0;
    bool stop_while_waiting = false;  // a stop signal comes during the next pause
    Clock::time_point now{std::chrono::hours(1)};
    // Declared after now because members are initialised in order of declaration and this one
    // copies it. Neither is reset between runs of one fixture.
    const Clock::time_point began = now;

    // Runs the exporter on the scripted services with its progress text going to memory, checks on
    // each call that the token did not reach that text, and hands back the tally. The report is
    // copied out only when the caller asks for it.
    vkf::ExportTally run(const std::vector<std::string>& ids, int rate, std::string* report = nullptr) {
        char* text = nullptr;
        std::size_t size = 0;
        std::FILE* out = open_memstream(&text, &size);
        vkf::ExportTally tally;
        {
            // The inner scope ends the progress object's life before its stream is closed, so
            // nothing it does at the end of its life can touch a closed stream.
            vkf::Progress progress(out, vkf::Progress::Style::lines);
            tally = vkf::export_friend_lists(ids, token, rate, services(), progress);
        }
        (void)std::fclose(out);
        // Ownership is taken only after fclose, since the stream may move its buffer while it
        // grows; pointer and size are final once it is closed. The buffer comes from malloc and
        // has to go back through free.
        const std::unique_ptr<char, decltype(&std::free)> owned(text, &std::free);  // open_memstream's buffer
        const std::string written(owned.get(), size);
        // The failure message shows the output through mask_token, so that a failing test does not
        // itself print the token.
        EXPECT_EQ(written.find(token.substr(0, 8)), std::string::npos) << vkf::mask_token(written, token);
        if (report != nullptr) {
            *report = written;
        }
        return tally;
    }

  private:
    // The callbacks capture this fixture and work on its members, so they must not outlive it.
    // They stand in the order the aggregate expects: request, save, clock, wait, stop, history.
    vkf::ExportServices services() {
        return vkf::ExportServices{
            [this](const std::string& url, std::string_view secret) {
                // The expected address is rebuilt from the id found in the one received, so a
                // difference in its other parts fails here too.
                EXPECT_EQ(url, vkf::friends_get_url(user_id_in(url), token));
                EXPECT_EQ(secret, token);
                const std::string id = user_id_in(url);
                asked.push_back(id);
                // Noted before the clock moves on for the transfer, so these are the times
                // requests start, not the times they end.
                request_starts.push_back(now - began);
                // These 10 ms are what separate a wait counted from a request's end from one
                // counted from its start, as the spacing test relies on.
                now += 10ms;  // the transfer takes a while
                during_request(id);
                // An id without a script gets an empty one here and is answered with refusal 30.
                // Member "8" in the first test fails this way.
                auto& script = replies[id];
                std::string reply = script.empty() ? refusal(30, "This profile is private") : script.front();
                // The last reply is never removed, so a script with a single refusal refuses
                // however often it is asked.
                if (script.size() > 1) {
                    script.erase(script.begin());
                }
                if (reply.starts_with("!")) {
                    throw std::runtime_error(reply.substr(1));
                }
                return reply;
            },
            [this](const std::string& id, std::string_view text) {
                // Thrown before the map is written, so a member that cannot be saved leaves no
                // entry in it.
                if (unsaveable.contains(id)) {
                    throw std::runtime_error("Unable to create file \"" + id + ".txt\": Permission denied");
                }
                saved[id] = std::string(text);
            },
            [this] { return now; },
            [this](Clock::duration wait) {
                // Recorded before the stop is looked at, so a wait that is cut short still counts
                // as a pause. In that case the clock stays where it was and false tells the run
                // that the wait did not finish.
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
            [this](const std::string& id, std::chrono::sys_seconds read_at, std::int64_t count,
                   const TUsers& users) {
                if (unrecordable.contains(id)) {
                    throw std::runtime_error("The history \"h\" could not be used: disk I/O error.");
                }
                Recorded record{id, saved.contains(id), count, {}, read_at};
                for (const TUser& user : users) {
                    record.friends.push_back(user.Id);
                }
                recorded.push_back(record);
            },
        };
    }
};

// Members 1, 3 and -7 are saved, an empty list included. The others each fail in a different way:
// two transfers, a bad id within the list, a file that cannot be created and a refusal. The run
// still reaches the last member.
TEST_F(ExportRun, SavesEachListAndGoesOnPastFailures) {
    replies["1"] = {list_reply("11")};
    replies["2"] = {"!HTTP/1.1 500 Internal Server Error."};
    replies["3"] = {R"({"response":{"count":0,"items":[]}})"};
    // The line break inside this message has to come out as one space, or the failure would take
    // two lines of the report.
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

// Two members reach the history: 1 and 3. Member 2 has no list, 4 has no file, and 5 is turned
// away by the history itself.
TEST_F(ExportRun, EachSavedListIsRecordedAfterItsFileAndFailuresAreNot) {
    replies["1"] = {list_reply("11")};
    replies["2"] = {"!HTTP/1.1 500 Internal Server Error."};
    replies["3"] = {R"({"response":{"count":0,"items":[]}})"};
    replies["4"] = {list_reply("41")};
    replies["5"] = {list_reply("51")};
    unsaveable = {"4"};
    unrecordable = {"5"};
    // Rounded down because read_at holds whole seconds. A start at 10.7 s and a reading stored as
    // 10 would otherwise look as if the list was read before the run.
    const auto before = std::chrono::floor<std::chrono::seconds>(std::chrono::system_clock::now());
    std::string report;
    const vkf::ExportTally tally = run({"1", "2", "3", "4", "5"}, 0, &report);
    const auto after = std::chrono::floor<std::chrono::seconds>(std::chrono::system_clock::now());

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
    EXPECT_EQ(tally.saved, 2U);
    EXPECT_EQ(tally.failed, 3U);
    EXPECT_NE(report.find("5: The history \"h\" could not be used: disk I/O error.\n"), std::string::npos)
        << report;
}

// Only refusal 6 is worth another try, so four requests at most go out for one member: the first
// and three retries. Another refusal or a failed transfer ends the member at once, even though a
// good list waits next in its script.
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
        // The scripts are used up as they are answered, so each case needs its own fresh copy.
        replies = {{"9", c.script}};
        asked.clear();
        pauses.clear();
        saved.clear();
        std::string report;
        const auto tally = run({"9"}, 0, &report);
        EXPECT_EQ(asked.size(), c.requests);
        EXPECT_EQ(saved.count("9"), c.saved ? 1U : 0U);
        EXPECT_EQ(tally.failed, c.saved ? 0U : 1U);
        // One pause of a second stands between two tries and none follows the last: 2 requests
        // give 1 pause, 4 give 3, and 1 gives none.
        EXPECT_EQ(pauses, std::vector<Clock::duration>(std::min<std::size_t>(c.requests - 1, 3), 1s));
        if (std::string(c.name) == "refused every time") {
            EXPECT_NE(report.find("9: VK API error 6: Too many requests per second.\n"), std::string::npos)
                << report;
        }
    }
}

// With a rate of 4 the starts lie at least 250 ms apart. The retry is a request like the others,
// so the member after it is spaced from the retry's start, 1260 ms, and goes at 1510 ms.
TEST_F(ExportRun, RequestStartsAreSpacedByTheRateRetriesIncluded) {
    const std::string too_many = refusal(6, "Too many requests per second");
    replies = {{"1", {list_reply("1")}},
               {"2", {too_many, list_reply("2")}},
               {"3", {list_reply("3")}},
               {"4", {list_reply("4")}}};
    run({"1", "2", "3", "4"}, 4);
    ASSERT_EQ(request_starts.size(), 5U);
    // 1 at 0; 2 at 250 ms; its retry a second after the refusal came (260 ms); 3 and 4 a quarter
    // of a second after the start before each.
    EXPECT_EQ(request_starts, (std::vector<Clock::duration>{0ms, 250ms, 1260ms, 1510ms, 1760ms}));
    for (std::size_t i = 1; i < request_starts.size(); ++i) {
        EXPECT_GE(request_starts[i] - request_starts[i - 1], 250ms);
    }
}

// The stop arrives while member 2 is being requested. That answer is still saved and reported,
// member 3 is not asked for, and the last line counts it as 3 - 2 - 0 = 1 not tried.
TEST_F(ExportRun, AStopEndsTheRunOnceTheRequestUnderWayIsSaved) {
    for (const int number : {SIGINT, SIGTERM}) {
        SCOPED_TRACE(number);
        replies = {{"1", {list_reply("1")}}, {"2", {list_reply("2")}}, {"3", {list_reply("3")}}};
        asked.clear();
        saved.clear();
        // The case before left its signal here, which would end this run too early.
        stop = 0;
        during_request = [this, number](const std::string& id) {
            if (id == "2") {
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
        // A member stopped between a refusal and its retry is neither saved nor failed, hence 0.
        // In the pacer case member 1 is finished before the wait for member 2 begins, hence 1.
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
        // The same number as in the tally, which shows that the finished member was saved and did
        // not fail.
        EXPECT_EQ(saved.size(), c.done);
    }
}

// No member is left to skip here, so the tally's signal is what tells the caller that the run was
// interrupted.
TEST_F(ExportRun, AStopWithTheLastMemberIsStillTold) {
    replies = {{"1", {list_reply("1")}}};
    during_request = [this](const std::string&) { stop = SIGINT; };
    const auto tally = run({"1"}, 3);
    EXPECT_EQ(tally.saved, 1U);
    EXPECT_EQ(saved.size(), 1U);
    EXPECT_EQ(tally.stop_signal, SIGINT);
}

}  // namespace
