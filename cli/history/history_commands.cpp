/*
 * Runs the one command the options name and writes its result as text to the given stream. Copying
 * works on its two paths alone; the other commands share a HistoryReader opened here and an Output
 * around the stream. The commands write without checking, and the finish() at the end turns a
 * failed write into an exception, so it has to come after the last write.
 */
#include "cli/history/history_commands.h"

#include "cli/history/history_graph_commands.h"
#include "export/friend_list_text.h"
#include "history/history_copy.h"
#include "history/history_file.h"
#include "history/history_reader.h"

#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <string>

namespace vkf {

namespace {

class Output {
  public:
    explicit Output(std::FILE* out) : out_(out) {}

    // The result can be dropped because the stream keeps its error flag, which finish() reads.
    void write(std::string_view text) { (void)std::fwrite(text.data(), 1, text.size(), out_); }

    // A failed write is told once, at the end: a full disk, a closed pipe.
    void finish() {
        // The flush brings out a failure on text still buffered; ferror also catches one from an
        // earlier write, which a flush that succeeds would not show.
        if (std::fflush(out_) != 0 || std::ferror(out_) != 0) {
            throw std::runtime_error(std::string("Could not write to standard output: ") +
                                     std::strerror(errno));
        }
    }

  private:
    std::FILE* out_;
};

// The saved file's line for one friend, without its line feed.
std::string friend_line(const TUser& person) {
    // Going through a list of one keeps the format the same as the saved file's. The text must not
    // be empty, or pop_back has nothing to take.
    std::string line = friend_list_text(TUsers{person});
    line.pop_back();
    return line;
}

void changes(HistoryReader& history, const HistoryOptions& options, Output& out) {
    history.changes(options.since, options.members, [&out](const FriendChange& change) {
        // A change with a state is marked "!" and ends with that state; `added` is looked at only
        // when the state is empty, to choose between "+" and "-".
        if (!change.state.empty()) {
            out.write(iso_time(change.at) + " " + std::to_string(change.member) + " ! " +
                      friend_line(change.person) + " " + change.state + "\n");
            return;
        }
        out.write(iso_time(change.at) + " " + std::to_string(change.member) + (change.added ? " + " : " - ") +
                  friend_line(change.person) + "\n");
    });
}

void list(HistoryReader& history, const HistoryOptions& options, Output& out) {
    // Only the first member is used, and front() needs the options to hold at least one.
    out.write(friend_list_text(history.list_at(options.members.front(), options.at)));
}

void members(HistoryReader& history, Output& out) {
    for (const RecordedMember& member : history.members()) {
        out.write(std::to_string(member.member) + " " + std::to_string(member.friends) + " " +
                  iso_time(member.latest) + "\n");
    }
}

void copy(const HistoryOptions& options, std::FILE* out) {
    // The message follows only when this returns: an exception here leaves nothing written.
    const CopiedHistory copied = copy_history(options.copy_from, options.copy_to);
    Output output(out);
    output.write("Copied " + std::to_string(copied.lists) + " lists of " + std::to_string(copied.members) +
                 " members (" + std::to_string(copied.friendships) + " friendships, " +
                 std::to_string(copied.people) + " people, " + std::to_string(copied.states) +
                 " states); the counts match.\n");
    output.finish();
}

}  // namespace

void run_history_command(const HistoryOptions& options, std::FILE* out) {
    // Handled before the reader is made, so that copying does not open the history that `db` or
    // the default path names.
    if (options.command == HistoryCommand::copy) {
        copy(options, out);
        return;
    }
    HistoryReader history(options.db.value_or(default_history_path()));
    Output output(out);
    switch (options.command) {
        case HistoryCommand::changes:
            changes(history, options, output);
            break;
        case HistoryCommand::list:
            list(history, options, output);
            break;
        case HistoryCommand::members:
            members(history, output);
            break;
        case HistoryCommand::graph:
            write_history_graph(history, options, [&output](std::string_view text) { output.write(text); });
            break;
        case HistoryCommand::common:
            write_common_friends(history, options, [&output](std::string_view text) { output.write(text); });
            break;
        case HistoryCommand::report:
            write_history_report(history, options, [&output](std::string_view text) { output.write(text); });
            break;
        // Already dealt with above; the case keeps the switch complete.
        case HistoryCommand::copy:
            break;
    }
    output.finish();
}

}  // namespace vkf
