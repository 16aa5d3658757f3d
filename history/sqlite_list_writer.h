/*
 * Declares the writer and the parameters its statements take. Each struct stands for one row, and
 * its bind() hands the fields over in the order of ?1, ?2 and so on, so a change to a statement's
 * parameters needs the same change in its struct and in the braces write() fills by position.
 */
#pragma once
// SQLite's writer of a list's changes: a statement in the process costs as little a row as for
// many, so each row runs its statement.
#include "history/list_writer.h"

#include <string_view>

namespace vkf {

class SqliteListWriter final : public ListWriter {
  public:
    // The SQLite statements keep a pointer to their connection, so `db` must outlive the writer.
    explicit SqliteListWriter(const Database& db);
    void write(const ListChanges& changes) override;

    struct Person {
        std::int64_t id = 0;
        // Views of the caller's text, which has to last until the values are bound; SQLite then
        // takes its own copy.
        std::string_view first_name;
        std::string_view last_name;
        void bind(Statement& statement) const { bind_in_order(statement, id, first_name, last_name); }
    };
    struct State {
        std::int64_t member = 0;
        std::int64_t friend_id = 0;
        std::int64_t since = 0;
        std::string_view state;
        std::int64_t was_listed = 0;
        void bind(Statement& statement) const {
            bind_in_order(statement, member, friend_id, since, state, was_listed);
        }
    };
    struct Seen {
        std::int64_t member = 0;
        // The second the friendship began, part of its row's key.
        std::int64_t seen = 0;
        std::int64_t friend_id = 0;
        std::int64_t from_start = 0;
        void bind(Statement& statement) const {
            bind_in_order(statement, member, seen, friend_id, from_start);
        }
    };
    struct Gone {
        std::int64_t member = 0;
        std::int64_t seen = 0;
        std::int64_t friend_id = 0;
        std::int64_t gone = 0;
        void bind(Statement& statement) const { bind_in_order(statement, member, seen, friend_id, gone); }
    };

  private:
    SnapshotWriter snapshot_;
    Prepared<Person> add_person_;
    Prepared<Person> rename_person_;
    Prepared<State> add_state_;
    Prepared<Seen> add_friendship_;
    Prepared<Gone> end_friendship_;
};

}  // namespace vkf
