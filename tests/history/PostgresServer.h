// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// A PostgreSQL server of the tests' own: a fresh cluster in a temporary
// folder, reachable only through a Unix socket in that folder (no TCP), run
// as the postgres system user when the tests run as root (the server refuses
// to run as root).
#include <libpq-fe.h>
#include <sqlite3.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

namespace velmora::testing {

class PostgresServer {
 public:
  PostgresServer() {
    char folder[] = "/tmp/velmora-pg-XXXXXX";
    if (!mkdtemp(folder)) return;
    dir_ = folder;
    if (geteuid() == 0) {
      const passwd* pw = getpwnam("postgres");
      if (!pw) return;
      if (chown(dir_.c_str(), pw->pw_uid, pw->pw_gid) != 0) return;
      as_ = "runuser -u postgres -- ";
    }
    chmod(dir_.c_str(), 0755);
    ok_ = run("initdb -D " + dir_ + "/data --auth=trust --username=postgres --no-sync -E UTF8") && start();
  }
  ~PostgresServer() {
    stop();
    std::error_code ignored;
    std::filesystem::remove_all(dir_, ignored);
  }
  PostgresServer(const PostgresServer&) = delete;
  PostgresServer& operator=(const PostgresServer&) = delete;

  bool ok() const { return ok_; }
  const std::string& folder() const { return dir_; }
  std::string url(const std::string& db = "postgres") const {
    return "postgresql:///" + db + "?host=" + dir_ + "&user=postgres";
  }

  bool start() {
    return run("pg_ctl -D " + dir_ + "/data -l " + dir_ + "/log -w -s -o \"-c listen_addresses='' -k " +
               dir_ + " -c fsync=off -c full_page_writes=off\" start");
  }
  bool stop() { return run("pg_ctl -D " + dir_ + "/data -w -s -m fast stop"); }

  bool createDatabase(const std::string& name) { return exec("CREATE DATABASE " + name); }

  // One value of a query on the database named, "" on failure.
  std::string value(const std::string& sql, const std::string& db = "postgres") const {
    PGconn* c = PQconnectdb(url(db).c_str());
    std::string out;
    if (PQstatus(c) == CONNECTION_OK) {
      PGresult* r = PQexec(c, sql.c_str());
      if (PQresultStatus(r) == PGRES_TUPLES_OK && PQntuples(r) > 0) out = PQgetvalue(r, 0, 0);
      PQclear(r);
    }
    PQfinish(c);
    return out;
  }
  bool exec(const std::string& sql, const std::string& db = "postgres") const {
    PGconn* c = PQconnectdb(url(db).c_str());
    bool good = false;
    if (PQstatus(c) == CONNECTION_OK) {
      PGresult* r = PQexec(c, sql.c_str());
      good = PQresultStatus(r) == PGRES_COMMAND_OK || PQresultStatus(r) == PGRES_TUPLES_OK;
      PQclear(r);
    }
    PQfinish(c);
    return good;
  }

  // One value of a query on an SQLite file (the spool), "" on failure.
  static std::string sqliteValue(const std::string& path, const std::string& sql) {
    sqlite3* db = nullptr;
    std::string out;
    if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
      sqlite3_stmt* s = nullptr;
      if (sqlite3_prepare_v2(db, sql.c_str(), -1, &s, nullptr) == SQLITE_OK && sqlite3_step(s) == SQLITE_ROW)
        out = reinterpret_cast<const char*>(sqlite3_column_text(s, 0));
      sqlite3_finalize(s);
    }
    sqlite3_close(db);
    return out;
  }

 private:
  bool run(const std::string& command) const {
    const std::string line = as_ + kBin + command + " >>" + dir_ + "/setup.log 2>&1";
    return std::system(line.c_str()) == 0;
  }
  static constexpr const char* kBin = VELMORA_PG_BINDIR "/";
  std::string dir_;
  std::string as_;
  bool ok_ = false;
};

}  // namespace velmora::testing
