#pragma once
// PostgreSQL's writer of a list's changes: every statement is a round trip to the server, so each
// kind of row goes as one statement whose parameters are each column's values as one array, and a
// value the same in every row (the member, the second) as one value, which the server then reads
// once. Sent in the pipeline with the list's COMMIT.
#include "history/list_writer.h"

#include <string>

namespace vkf {

// An array's text as the server reads it: "{1,2}", "{"a","b"}".
class PostgresArray {
  public:
    void add(std::int64_t value);
    // In double quotes, its quotes and backslashes escaped: a name is taken as it is, blanks,
    // commas, braces and the word NULL included.
    void add(std::string_view text);
    [[nodiscard]] std::string text() const { return "{" + elements_ + "}"; }

  private:
    void next();
    std::string elements_;
};

class PostgresListWriter final : public ListWriter {
  public:
    explicit PostgresListWriter(const Database& db);
    void write(const ListChanges& changes) override;

    struct People {
        std::string ids;
        std::string first_names;
        std::string last_names;
        void bind(Statement& statement) const { bind_in_order(statement, ids, first_names, last_names); }
    };
    struct States {
        std::int64_t member = 0;
        std::string friend_ids;
        std::int64_t since = 0;
        std::string states;
        std::string were_listed;
        void bind(Statement& statement) const {
            bind_in_order(statement, member, friend_ids, since, states, were_listed);
        }
    };
    struct Seen {
        std::int64_t member = 0;
        std::int64_t seen = 0;
        std::string friend_ids;
        std::int64_t from_start = 0;
        void bind(Statement& statement) const {
            bind_in_order(statement, member, seen, friend_ids, from_start);
        }
    };
    struct Gone {
        std::int64_t member = 0;
        std::string seen;  // each friendship's first seen
        std::string friend_ids;
        std::int64_t gone = 0;
        void bind(Statement& statement) const { bind_in_order(statement, member, seen, friend_ids, gone); }
    };

  private:
    void write_states(const ListChanges& changes);
    void write_gone(const ListChanges& changes);

    SnapshotWriter snapshot_;
    Prepared<People> add_people_;
    Prepared<People> rename_people_;
    Prepared<States> add_states_;
    Prepared<Seen> add_friendships_;
    Prepared<Gone> end_friendships_;
};

}  // namespace vkf
