// SPDX-License-Identifier: MIT
// The PostgreSQL record store against a real server the test starts itself (initdb in a
// temporary folder, 127.0.0.1 only): texts kept as they are, a resend stored once, the
// server's PASSes asked, and every way of not getting through (wrong password, no server,
// tables of a newer zeltoctl, a password in the connection string) said clearly with the
// records kept locally. Skipped, with the reason, where the server's binaries are missing.
#include "cli/postgres_store.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <map>

#include "tests/cli/record_rows.h"
#include "tests/support/pg_server.h"
#include "tests/support/temp_folder.h"

namespace zelto::cli {
namespace {

class PostgresStoreTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { server_ = new test::PgServer(); }
  static void TearDownTestSuite() {
    delete server_;
    server_ = nullptr;
  }
  void SetUp() override {
    if (!server_->WhyNot().empty()) GTEST_SKIP() << server_->WhyNot();
    ::setenv("PGPASSFILE", server_->PassFile(folder_.path()).c_str(), 1);
    ::unsetenv("PGPASSWORD");
  }
  void TearDown() override { ::unsetenv("PGPASSFILE"); }

  std::unique_ptr<PostgresRecordStore> Store(const std::string& url, const std::string& local,
                                             bool background = false) {
    std::string error;
    auto sqlite = SqliteRecordStore::Open((folder_.path() / local).string(), error);
    EXPECT_TRUE(sqlite) << error;
    PostgresOptions options;
    options.background = background;
    options.passes_wait_ms = 10000;  // the answer, not the time it takes, is tested here
    return std::make_unique<PostgresRecordStore>(url, std::move(sqlite), options);
  }

  static test::PgServer* server_;
  test::TempFolder folder_;
};
test::PgServer* PostgresStoreTest::server_ = nullptr;

TEST_F(PostgresStoreTest, KeepsTextsAsTheyAreStoresAResendOnceAndAnswersPasses) {
  server_->Psql("CREATE DATABASE line");
  const std::string url = server_->Url("line");
  auto rows = test::AwkwardRecords();
  auto store = Store(url, "a.sqlite");
  std::string error;
  for (auto& r : rows) ASSERT_TRUE(store->Append(r, error)) << error;
  EXPECT_EQ(store->SyncNow(error), static_cast<std::int64_t>(rows.size())) << error;
  EXPECT_EQ(store->Local().UnshippedCount(error), 0);

  const auto back = store->Query({}, error);
  ASSERT_TRUE(back) << error;
  ASSERT_EQ(back->size(), rows.size());
  for (std::size_t i = 0; i < rows.size(); ++i) {
    EXPECT_EQ((*back)[i].id, rows[i].id);
    EXPECT_EQ(FormatRecord((*back)[i], LogFormat::kJsonl, false),
              FormatRecord(rows[i], LogFormat::kJsonl, false));
  }
  // Each text as a filter finds its own record, and only that one.
  for (const auto& r : rows) {
    RecordFilter by_serial;
    by_serial.serial = r.serial;
    const auto found = store->Query(by_serial, error);
    ASSERT_TRUE(found) << error;
    ASSERT_EQ(found->size(), 1u) << r.serial;
    EXPECT_EQ(found->front().id, r.id);
  }
  RecordFilter by_station;
  by_station.station = "Båthus";
  by_station.outcome = "FAIL";
  EXPECT_EQ(store->Query(by_station, error).value_or(std::vector<CommissionRecord>{}).size(), 1u);

  // The same records from another machine's outbox (a resend after a lost answer): stored
  // once.
  auto again = Store(url, "b.sqlite");
  for (auto copy : rows) ASSERT_TRUE(again->Append(copy, error)) << error;
  EXPECT_TRUE(again->SyncNow(error)) << error;
  EXPECT_EQ(server_->Psql("SELECT count(*), count(DISTINCT id) FROM zelto_records", "line"),
            std::to_string(rows.size()) + "|" + std::to_string(rows.size()) + "\n");
  EXPECT_EQ(server_->Psql("SELECT serial FROM zelto_records WHERE command = 'set'", "line"),
            "50%_\\x\n");

  // A station with nothing of its own learns of the PASS from the server.
  auto other = Store(url, "c.sqlite", true);
  const auto passes = other->Passes(rows[0].serial, "Line 2", error);
  ASSERT_TRUE(passes) << error;
  EXPECT_FALSE(passes->here);
  EXPECT_TRUE(passes->elsewhere);
  const auto at_home = other->Passes(rows[0].serial, rows[0].station->station, error);
  ASSERT_TRUE(at_home) << error;
  EXPECT_TRUE(at_home->here);
  EXPECT_FALSE(at_home->elsewhere);
  EXPECT_FALSE(other->Passes(rows[1].serial, "Line 2", error).value_or(PassHistory{}).elsewhere);

  // A record another program changed on the shared server: a parameter that is no byte reads
  // as 0, a field of the wrong kind is said, never a crash.
  server_->Psql("UPDATE zelto_records SET record = jsonb_set(record, '{before,0}', '\"x\"') "
                "WHERE command = 'set'", "line");
  ASSERT_TRUE(store->Query({}, error)) << error;
  server_->Psql("UPDATE zelto_records SET record = jsonb_set(record, '{hw}', '\"x\"') "
                "WHERE command = 'set'", "line");
  EXPECT_FALSE(store->Query({}, error));
  EXPECT_NE(error.find("cannot read record"), std::string::npos) << error;
}

TEST_F(PostgresStoreTest, WhatCannotGetThroughIsSaidAndKeptHere) {
  server_->Psql("CREATE DATABASE newer");
  server_->Psql("CREATE TABLE zelto_schema (version integer NOT NULL);"
                "INSERT INTO zelto_schema VALUES (99)",
                "newer");
  const std::string port = std::to_string(server_->Port());
  const std::string nobody_there =
      "postgresql://zelto_line@127.0.0.1:" + std::to_string(test::PgServer::FreePort()) +
      "/postgres?connect_timeout=2";
  struct Row {
    const char* name;
    std::string url;
    const char* password;  // PGPASSWORD, over the password file; null: the file's
    const char* says;
    bool opens;
  };
  const Row rows[] = {
      {"wrong password", server_->Url(), "not-the-one", "password authentication failed", true},
      {"no server", nobody_there, nullptr, "cannot reach the records server", true},
      {"newer tables", server_->Url("newer"), nullptr, "written by a newer zeltoctl", true},
      {"password in the URL", "postgresql://zelto_line:s3cr3t@127.0.0.1:" + port + "/postgres",
       nullptr, "~/.pgpass", false},
      {"password keyword", "host=127.0.0.1 port=" + port + " password=s3cr3t", nullptr,
       "~/.pgpass", false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    if (row.password) ::setenv("PGPASSWORD", row.password, 1);
    std::string error;
    auto sqlite = SqliteRecordStore::Open((folder_.path() / (std::string(row.name) + ".sqlite")).string(), error);
    ASSERT_TRUE(sqlite) << error;
    SqliteRecordStore* local = sqlite.get();
    auto opened = OpenPostgresStore(row.url, std::move(sqlite), error);
    if (!row.opens) {
      EXPECT_FALSE(opened);
      EXPECT_NE(error.find(row.says), std::string::npos) << error;
      EXPECT_EQ(error.find("s3cr3t"), std::string::npos) << error;
      continue;
    }
    ASSERT_TRUE(opened) << error;
    auto* store = static_cast<PostgresRecordStore*>(opened.get());
    auto records = test::AwkwardRecords();
    for (auto& r : records) ASSERT_TRUE(store->Append(r, error)) << error;
    error.clear();
    EXPECT_FALSE(store->SyncNow(error));
    EXPECT_NE(error.find(row.says), std::string::npos) << error;
    EXPECT_EQ(error.find(test::PgServer::kPassword), std::string::npos) << error;
    const ShipStatus status = store->Shipping(true).value_or(ShipStatus{});
    EXPECT_FALSE(status.reachable);
    EXPECT_NE(status.last_error.find(row.says), std::string::npos) << status.last_error;
    EXPECT_EQ(status.unshipped, static_cast<std::int64_t>(records.size()));
    EXPECT_EQ(status.oldest, records.front().time_utc);
    EXPECT_EQ(local->UnshippedCount(error), static_cast<std::int64_t>(records.size()));
    ::unsetenv("PGPASSWORD");
  }
  // The newer database was not touched.
  EXPECT_EQ(server_->Psql("SELECT version FROM zelto_schema", "newer"), "99\n");
  EXPECT_EQ(server_->Psql("SELECT to_regclass('zelto_records') IS NULL", "newer"), "t\n");
}

}  // namespace
}  // namespace zelto::cli
