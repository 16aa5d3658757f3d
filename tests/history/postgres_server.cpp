/*
 * Runs a throwaway PostgreSQL cluster by passing shell commands to initdb and pg_ctl. The
 * constructor's checked steps record a reason in unavailable_ and return early, so callers look
 * there before asking for databases. Commands go through run(), which relies on folder_ and
 * as_owner_ being set first. The cluster's folder also holds the server's socket, and address()
 * points clients at it.
 */
#include "tests/history/postgres_server.h"

#include "history/postgres_database.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <utility>

#include <pwd.h>
#include <unistd.h>

namespace vkf::test {

namespace {

// The newest server installed.
std::string server_bin() {
    std::string found;
    std::error_code error;
    // With the error code, a missing directory gives an empty range instead of an exception, and
    // the empty result becomes the constructor's "not installed" reason.
    for (const auto& entry : std::filesystem::directory_iterator("/usr/lib/postgresql", error)) {
        const auto bin = entry.path() / "bin";
        if (std::filesystem::exists(bin / "initdb") && bin.string() > found) {
            found = bin.string();
        }
    }
    return found;
}

}  // namespace

PostgresServer::PostgresServer(bool durable, std::string settings)
    : durable_(durable), settings_(std::move(settings)) {
    bin_ = server_bin();
    if (bin_.empty()) {
        unavailable_ = "no PostgreSQL server installed (the package postgresql)";
        return;
    }
    std::string pattern = (std::filesystem::temp_directory_path() / "vkfpgXXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) {
        unavailable_ = "no temporary folder for the cluster";
        return;
    }
    // Set only once the folder exists, since the destructor takes an empty folder_ to mean there
    // is nothing to stop or remove.
    folder_ = pattern;
    if (geteuid() == 0) {
        // The server refuses to run as root.
        const passwd* nobody = getpwnam("nobody");
        if (nobody == nullptr || chown(folder_.c_str(), nobody->pw_uid, nobody->pw_gid) != 0) {
            unavailable_ = "the cluster's folder cannot be given to nobody";
            return;
        }
        as_owner_ = "setpriv --reuid=nobody --regid=" + std::to_string(nobody->pw_gid) + " --clear-groups ";
    }
    if (!run(bin_ + "/initdb -D " + folder_ + "/data -U vkf -A trust -E UTF8 --locale=C --no-sync")) {
        unavailable_ = "initdb failed in " + folder_;
        return;
    }
    // The trusted role for the tests' own work; every other role logs in with its password.
    {
        // The first matching line wins, so vkf must precede the catch-all. The enclosing block
        // closes the file before the server reads it.
        std::ofstream hba(folder_ + "/data/pg_hba.conf", std::ios::trunc);
        hba << "local all vkf trust\nlocal all all scram-sha-256\n";
    }
    if (!start()) {
        unavailable_ = "the server did not start in " + folder_;
    }
}

PostgresServer::~PostgresServer() {
    if (!folder_.empty()) {
        (void)run(bin_ + "/pg_ctl -D " + folder_ + "/data -m immediate -w stop");
        std::error_code error;
        std::filesystem::remove_all(folder_, error);
    }
}

bool PostgresServer::run(const std::string& command) const {
    // The outer shell opens log.txt with the caller's rights, even when the prefix runs the
    // command as nobody. Each run overwrites the log.
    const std::string line = "cd / && " + as_owner_ + command + " >" + folder_ + "/log.txt 2>&1";
    return std::system(line.c_str()) == 0;  // NOLINT(cert-env33-c): the tests' own commands
}

bool PostgresServer::start() {
    // The server's options form one quoted -o argument: a cluster that is not durable, given "-c
    // huge_pages=on", ends with "-c fsync=off -c huge_pages=on".
    return run(bin_ + "/pg_ctl -D " + folder_ + "/data -w -l " + folder_ +
               "/server.log -o \"-c listen_addresses='' -k " + folder_ + (durable_ ? "" : " -c fsync=off") +
               (settings_.empty() ? "" : " " + settings_) + "\" start");
}

std::string PostgresServer::address(const std::string& database, const std::string& user,
                                    const std::string& password) const {
    std::string text = "postgresql://" + user;
    if (!password.empty()) {
        text += ":" + password;
    }
    return text + "@/" + database + "?host=" + folder_;
}

void PostgresServer::admin(const std::string& sql) const {
    PostgresDatabase db(address("postgres", "vkf", ""));
    db.exec(sql);
}

std::string PostgresServer::new_database() {
    // The counter outlives restarts, as the databases do, so names never repeat: history1, then
    // history2.
    const std::string name = "history" + std::to_string(++databases_);
    admin("CREATE DATABASE " + name);
    return address(name, "vkf", "");
}

void PostgresServer::restart() {
    // An immediate stop skips the shutdown checkpoint, so the next start recovers from the
    // write-ahead log.
    if (!run(bin_ + "/pg_ctl -D " + folder_ + "/data -m immediate -w stop") || !start()) {
        throw std::runtime_error("the test server did not restart");
    }
}

void PostgresServer::restart_with(std::string settings) {
    // Stopping does not read settings_; the new value takes effect in start() and stays for later
    // restarts.
    settings_ = std::move(settings);
    if (!run(bin_ + "/pg_ctl -D " + folder_ + "/data -m fast -w stop") || !start()) {
        throw std::runtime_error("the test server did not restart");
    }
}

}  // namespace vkf::test
