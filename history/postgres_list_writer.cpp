/*
 * Turns one list's changes into rows: the snapshot first, then people, friend states, new
 * friendships and ended ones, where a kind without rows sends nothing. The rows of a kind are
 * turned into columns, one array text a column, filled in the same loop so that element n of each
 * array belongs to row n. On the server unnest puts the rows together again.
 */
#include "history/postgres_list_writer.h"

#include "history/id_list.h"

#include <vector>

namespace vkf {

namespace {

// People: those new to the history, with a plain insert, which costs the server less than one that
// may find the person there already. One another run wrote since it was looked for fails the
// transaction as a conflict, and the list is tried again.
constexpr std::string_view add_people_sql =
    "INSERT INTO person (id, first_name, last_name) "
    "SELECT * FROM unnest(?1::bigint[], ?2::text[], ?3::text[])";

// People: names written where they changed.
constexpr std::string_view rename_people_sql =
    "INSERT INTO person (id, first_name, last_name) "
    "SELECT * FROM unnest(?1::bigint[], ?2::text[], ?3::text[]) ON CONFLICT (id) DO UPDATE "
    "SET first_name = excluded.first_name, last_name = excluded.last_name "
    "WHERE person.first_name IS DISTINCT FROM excluded.first_name "
    "OR person.last_name IS DISTINCT FROM excluded.last_name";

// unnest pads shorter arrays with nulls, so the three must be of one length; ?1 and ?3 are the
// same for every row.
constexpr std::string_view add_states_sql =
    "INSERT INTO friend_state (member_id, friend_id, since, state, was_listed) "
    "SELECT ?1::bigint, r.friend_id, ?3::bigint, r.state, r.was_listed "
    "FROM unnest(?2::bigint[], ?4::text[], ?5::integer[]) AS r (friend_id, state, was_listed)";

constexpr std::string_view add_friendships_sql =
    "INSERT INTO friendship (member_id, seen, friend_id, from_start) "
    "SELECT ?1::bigint, ?2::bigint, f, ?4::integer FROM unnest(?3::bigint[]) AS f";

// Member, seen and friend_id are the table's whole primary key, so each pair ends one friendship
// at most; a pair that matches none changes nothing and raises no error.
constexpr std::string_view end_friendships_sql =
    "UPDATE friendship f SET gone = ?4::bigint "
    "FROM unnest(?2::bigint[], ?3::bigint[]) AS r (seen, friend_id) "
    "WHERE f.member_id = ?1::bigint AND f.seen = r.seen AND f.friend_id = r.friend_id";

void write_people(Prepared<PostgresListWriter::People>& statement, const std::vector<const Friend*>& people) {
    if (people.empty()) {
        return;
    }
    PostgresArray ids;
    PostgresArray first_names;
    PostgresArray last_names;
    for (const Friend* f : people) {
        ids.add(f->id);
        first_names.add(f->name.first);
        last_names.add(f->name.last);
    }
    statement.with({ids.text(), first_names.text(), last_names.text()}).run();
}

}  // namespace

void PostgresArray::next() {
    // An empty name still adds its two quotes, so an empty `elements_` means that nothing was
    // added yet.
    if (!elements_.empty()) {
        elements_ += ',';
    }
}

void PostgresArray::add(std::int64_t value) {
    next();
    elements_ += std::to_string(value);
}

void PostgresArray::add(std::string_view text) {
    next();
    elements_ += '"';
    for (const char c : text) {
        // Within double quotes only these two need a backslash: a"b\c goes out as "a\"b\\c".
        if (c == '"' || c == '\\') {
            elements_ += '\\';
        }
        elements_ += c;
    }
    elements_ += '"';
}

PostgresListWriter::PostgresListWriter(const Database& db)
    : snapshot_(db),
      add_people_(db, add_people_sql),
      rename_people_(db, rename_people_sql),
      add_states_(db, add_states_sql),
      add_friendships_(db, add_friendships_sql),
      end_friendships_(db, end_friendships_sql) {}

void PostgresListWriter::write(const ListChanges& changes) {
    // The snapshot and the people go before the rows that name them; with the foreign keys dropped
    // by layout 3, the server no longer checks this.
    snapshot_.write(changes);
    write_people(add_people_, changes.new_people);
    write_people(rename_people_, changes.renamed);
    write_states(changes);
    if (!changes.seen.empty()) {
        add_friendships_
            .with({changes.member, changes.read_at, id_list(changes.seen, '{', '}'),
                   changes.from_start ? 1 : 0})
            .run();
    }
    write_gone(changes);
}

void PostgresListWriter::write_states(const ListChanges& changes) {
    if (changes.states.empty()) {
        return;
    }
    PostgresArray friend_ids;
    PostgresArray states;
    PostgresArray were_listed;
    for (const StateChange& state : changes.states) {
        friend_ids.add(state.friend_id);
        states.add(state.state);
        were_listed.add(state.was_listed ? 1 : 0);
    }
    add_states_.with({changes.member, friend_ids.text(), changes.read_at, states.text(), were_listed.text()})
        .run();
}

void PostgresListWriter::write_gone(const ListChanges& changes) {
    if (changes.gone.empty()) {
        return;
    }
    // `seen` helps to find the friendship, and read_at is what its `gone` is set to: friend 7 seen
    // at 100 and friend 9 seen at 200 give {100,200} and {7,9}.
    PostgresArray seen;
    PostgresArray friend_ids;
    for (const GoneFriend& gone : changes.gone) {
        seen.add(gone.seen);
        friend_ids.add(gone.friend_id);
    }
    end_friendships_.with({changes.member, seen.text(), friend_ids.text(), changes.read_at}).run();
}

}  // namespace vkf
