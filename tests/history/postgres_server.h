#pragma once
// A PostgreSQL server of the tests' own: a cluster made with initdb in a temporary folder (as
// nobody when the tests run as root), listening on a Unix socket in that folder alone, no TCP
// port; stopped and removed with the object. The tests' cluster skips fsync; a durable one flushes
// its commits as a server in use does, for timing against SQLite's flushed commits. `settings`,
// the server's own ("-c huge_pages=on"), go to it as it starts.
#include <string>

namespace vkf::test {

class PostgresServer {
  public:
    explicit PostgresServer(bool durable = false, std::string settings = "");
    ~PostgresServer();
    PostgresServer(const PostgresServer&) = delete;
    PostgresServer& operator=(const PostgresServer&) = delete;
    PostgresServer(PostgresServer&&) = delete;
    PostgresServer& operator=(PostgresServer&&) = delete;

    // Empty when the server runs; else why it could not be started, for the tests' skip.
    [[nodiscard]] const std::string& unavailable() const { return unavailable_; }

    // A new empty database, and its address for the trusted role.
    std::string new_database();
    // The address of `database` for `user` with `password` in it.
    [[nodiscard]] std::string address(const std::string& database, const std::string& user,
                                      const std::string& password) const;
    // Runs SQL as the trusted role in the database `postgres`.
    void admin(const std::string& sql) const;
    // Stops the server at once, as a crash would, and starts it again.
    void restart();
    // Stops the server as its administrator would and starts it again with `settings` in place of
    // the ones it was given.
    void restart_with(std::string settings);

  private:
    [[nodiscard]] bool run(const std::string& command) const;
    bool start();

    std::string folder_;
    std::string bin_;
    std::string as_owner_;  // the prefix that runs a command as the cluster's owner
    std::string unavailable_;
    bool durable_ = false;
    std::string settings_;
    int databases_ = 0;
};

}  // namespace vkf::test
