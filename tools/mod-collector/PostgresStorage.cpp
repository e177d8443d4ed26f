#include "tools/mod-collector/PostgresStorage.h"

#include <regex>
#include <utility>

#include "tools/mod-collector/LifeBatch.h"
#include "tools/mod-collector/ReportFormat.h"

namespace ModCollector {
namespace {

// Each entry brings the schema from its index's version to the next; an empty database is version 0.
char const* const kMigrations[] = {
    R"SQL(
CREATE TABLE schema_version (version INTEGER NOT NULL);
INSERT INTO schema_version VALUES (0);
CREATE TABLE sources (id BIGSERIAL PRIMARY KEY, address TEXT NOT NULL UNIQUE);
CREATE TABLE reasons (id BIGSERIAL PRIMARY KEY, word0 BIGINT NOT NULL, word1 BIGINT NOT NULL,
                      word2 BIGINT NOT NULL, word3 BIGINT NOT NULL, UNIQUE (word0, word1, word2, word3));
CREATE TABLE flows (id BIGSERIAL PRIMARY KEY, ip_proto INTEGER NOT NULL, src_ip TEXT NOT NULL, dst_ip TEXT NOT NULL,
                    src_port INTEGER NOT NULL, dst_port INTEGER NOT NULL,
                    UNIQUE (ip_proto, src_ip, dst_ip, src_port, dst_port));
CREATE TABLE lives (
  id BIGSERIAL PRIMARY KEY,
  source_id BIGINT NOT NULL REFERENCES sources (id),
  drop_ts BIGINT NOT NULL,
  digest BIGINT NOT NULL,
  reason_id BIGINT NOT NULL REFERENCES reasons (id),
  flow_id BIGINT REFERENCES flows (id),
  ip_proto INTEGER,
  data_size INTEGER NOT NULL,
  sample BYTEA NOT NULL,
  dst_mac TEXT,
  src_mac TEXT,
  ethertype INTEGER,
  vlans TEXT,
  seen_us BIGINT NOT NULL,
  start_us BIGINT,
  stop_us BIGINT,
  reports INTEGER NOT NULL);
CREATE UNIQUE INDEX lives_key ON lives (source_id, drop_ts, digest);
CREATE INDEX lives_seen ON lives (seen_us);
CREATE INDEX lives_open ON lives (seen_us) WHERE stop_us IS NULL;
CREATE INDEX lives_by_flow ON lives (flow_id, seen_us, reports);
CREATE INDEX lives_by_source ON lives (source_id, seen_us, reports);
CREATE INDEX lives_by_reason ON lives (reason_id, seen_us, reports);
CREATE INDEX lives_by_proto ON lives (ip_proto, seen_us, reports);
CREATE TABLE reports (
  id BIGSERIAL PRIMARY KEY,
  life_id BIGINT NOT NULL REFERENCES lives (id) ON DELETE CASCADE,
  type SMALLINT NOT NULL,
  source_port INTEGER NOT NULL,
  collector TEXT NOT NULL,
  arrived_us BIGINT NOT NULL,
  UNIQUE (life_id, type));
CREATE VIEW report_rows AS
  SELECT r.id, s.address AS source, r.source_port, r.collector, r.arrived_us,
         CASE r.type WHEN 0 THEN 'START' ELSE 'STOP' END AS type, l.drop_ts,
         x.word0 AS reason0, x.word1 AS reason1, x.word2 AS reason2, x.word3 AS reason3,
         l.data_size, l.sample, l.dst_mac, l.src_mac, l.ethertype, l.vlans,
         f.ip_proto, f.src_ip, f.dst_ip, f.src_port, f.dst_port, r.life_id
  FROM reports r JOIN lives l ON l.id = r.life_id JOIN sources s ON s.id = l.source_id
       JOIN reasons x ON x.id = l.reason_id LEFT JOIN flows f ON f.id = l.flow_id;
)SQL",
};
static_assert(std::size(kMigrations) == kSchemaVersion);

// Any number, as long as every collector takes the same one while it creates or migrates the schema.
constexpr char const* kSchemaLock = "SELECT pg_advisory_xact_lock(7306431)";

// A batch's lives and reports are copied here first, as received (addresses, reason words, flows as text and
// numbers); the statements below turn them into rows with their ids, set-wise, whatever the batch's size.
constexpr char const* kBatchTables = R"SQL(
SET client_min_messages = warning;
CREATE TEMP TABLE IF NOT EXISTS batch_lives (
  source TEXT, drop_ts BIGINT, digest BIGINT, word0 BIGINT, word1 BIGINT, word2 BIGINT, word3 BIGINT,
  ip_proto INTEGER, src_ip TEXT, dst_ip TEXT, src_port INTEGER, dst_port INTEGER, data_size INTEGER, sample BYTEA,
  dst_mac TEXT, src_mac TEXT, ethertype INTEGER, vlans TEXT, seen_us BIGINT, start_us BIGINT, stop_us BIGINT,
  reports INTEGER) ON COMMIT DELETE ROWS;
CREATE TEMP TABLE IF NOT EXISTS batch_reports (
  source TEXT, drop_ts BIGINT, digest BIGINT, type SMALLINT, source_port INTEGER, collector TEXT, arrived_us BIGINT)
  ON COMMIT DELETE ROWS;
)SQL";

// New sources, reasons and flows first (each in key order, so that two collectors lock alike), then the
// lives.
constexpr char const* kMergeLives = R"SQL(
INSERT INTO sources (address) SELECT DISTINCT source FROM batch_lives ORDER BY 1 ON CONFLICT DO NOTHING;
INSERT INTO reasons (word0, word1, word2, word3)
  SELECT DISTINCT word0, word1, word2, word3 FROM batch_lives ORDER BY 1, 2, 3, 4 ON CONFLICT DO NOTHING;
INSERT INTO flows (ip_proto, src_ip, dst_ip, src_port, dst_port)
  SELECT DISTINCT ip_proto, src_ip, dst_ip, src_port, dst_port FROM batch_lives WHERE ip_proto IS NOT NULL
  ORDER BY 1, 2, 3, 4, 5 ON CONFLICT DO NOTHING;
INSERT INTO lives (source_id, drop_ts, digest, reason_id, flow_id, ip_proto, data_size, sample, dst_mac, src_mac,
                   ethertype, vlans, seen_us, start_us, stop_us, reports)
SELECT s.id, b.drop_ts, b.digest, r.id, f.id, b.ip_proto, b.data_size, b.sample, b.dst_mac, b.src_mac, b.ethertype,
       b.vlans, b.seen_us, b.start_us, b.stop_us, b.reports
FROM batch_lives b JOIN sources s ON s.address = b.source
     JOIN reasons r ON r.word0 = b.word0 AND r.word1 = b.word1 AND r.word2 = b.word2 AND r.word3 = b.word3
     LEFT JOIN flows f ON f.ip_proto = b.ip_proto AND f.src_ip = b.src_ip AND f.dst_ip = b.dst_ip
                      AND f.src_port = b.src_port AND f.dst_port = b.dst_port
ORDER BY s.id, b.drop_ts, b.digest
ON CONFLICT (source_id, drop_ts, digest) DO UPDATE SET
  start_us = COALESCE(lives.start_us, EXCLUDED.start_us),
  stop_us = COALESCE(lives.stop_us, EXCLUDED.stop_us),
  reports = (COALESCE(lives.start_us, EXCLUDED.start_us) IS NOT NULL)::int
          + (COALESCE(lives.stop_us, EXCLUDED.stop_us) IS NOT NULL)::int
WHERE (lives.start_us IS NULL AND EXCLUDED.start_us IS NOT NULL)
   OR (lives.stop_us IS NULL AND EXCLUDED.stop_us IS NOT NULL)
)SQL";

constexpr char const* kMergeReports = R"SQL(
INSERT INTO reports (life_id, type, source_port, collector, arrived_us)
SELECT l.id, b.type, b.source_port, b.collector, b.arrived_us
FROM batch_reports b JOIN sources s ON s.address = b.source
     JOIN lives l ON l.source_id = s.id AND l.drop_ts = b.drop_ts AND l.digest = b.digest
ORDER BY l.id, b.type, b.arrived_us
ON CONFLICT (life_id, type) DO NOTHING
)SQL";

// SQLSTATE classes worth a retry: connection (08), a transaction rolled back by the server (40: deadlock,
// serialization), resources (53: disk full, too many connections), operator intervention (57: shutdown,
// restart).
bool transientState(char const* state) {
  if (!state) return true;  // no SQLSTATE: the connection itself failed
  std::string const s(state);
  return s.rfind("08", 0) == 0 || s.rfind("40", 0) == 0 || s.rfind("53", 0) == 0 || s.rfind("57", 0) == 0;
}

std::string trimmed(char const* text) {
  std::string s = text ? text : "";
  while (!s.empty() && (s.back() == '\n' || s.back() == ' ')) s.pop_back();
  size_t nl;
  while ((nl = s.find('\n')) != std::string::npos) s[nl] = ' ';
  return s;
}

// COPY's text format: tab between fields, \N for NULL, backslash escapes.
class CopyRow {
 public:
  explicit CopyRow(std::string& out) : out_(out) {}
  ~CopyRow() { out_.back() = '\n'; }
  CopyRow& field(int64_t v) {
    out_ += std::to_string(v);
    out_ += '\t';
    return *this;
  }
  CopyRow& field(std::optional<int64_t> const& v) { return v ? field(*v) : null(); }
  CopyRow& field(std::string const& v) {
    for (char c : v) {
      if (c == '\\' || c == '\t' || c == '\n' || c == '\r') out_ += '\\';
      out_ += c == '\t' ? 't' : c == '\n' ? 'n' : c == '\r' ? 'r' : c;
    }
    out_ += '\t';
    return *this;
  }
  CopyRow& bytes(uint8_t const* p, size_t n) {
    static char const hex[] = "0123456789abcdef";
    out_ += "\\\\x";  // bytea's hex form, its backslash escaped for COPY
    for (size_t i = 0; i < n; ++i) {
      out_ += hex[p[i] >> 4];
      out_ += hex[p[i] & 15];
    }
    out_ += '\t';
    return *this;
  }
  CopyRow& null() {
    out_ += "\\N\t";
    return *this;
  }

 private:
  std::string& out_;
};

// "postgresql://mod:secret@db1/drops" -> "postgresql://mod@db1/drops": names never show a password.
std::string withoutPassword(std::string const& url) {
  static std::regex const password(R"(^([a-z]+://[^:@/]*):[^@/]*@)");
  return std::regex_replace(url, password, "$1@");
}

}  // namespace

// A query's result, cleared however the scope ends.
class PostgresStorage::Result {
 public:
  explicit Result(PGresult* r) : r_(r) {}
  Result(Result&& o) noexcept : r_(std::exchange(o.r_, nullptr)) {}
  ~Result() { PQclear(r_); }
  PGresult const* get() const { return r_; }
  int rows() const { return PQntuples(r_); }
  int columns() const { return PQnfields(r_); }
  bool isNull(int row, int col) const { return PQgetisnull(r_, row, col); }
  std::string text(int row, int col) const { return PQgetvalue(r_, row, col); }
  int64_t integer(int row, int col) const { return std::stoll(text(row, col)); }
  uint64_t affected() const {
    char const* n = PQcmdTuples(r_);
    return n && *n ? std::stoull(n) : 0;
  }

 private:
  PGresult* r_;
};

PostgresStorage::PostgresStorage(std::string url, OpenMode mode)
    : url_(std::move(url)), mode_(mode), name_("PostgreSQL " + withoutPassword(url_)) {
  connect();
}

PostgresStorage::~PostgresStorage() {
  disconnect();
}

void PostgresStorage::disconnect() {
  if (conn_) PQfinish(conn_);
  conn_ = nullptr;
}

void PostgresStorage::connect() {
  // The URL first, then what the collector adds unless the URL says otherwise.
  char const* keys[] = {"dbname", "connect_timeout", "fallback_application_name", nullptr};
  char const* values[] = {url_.c_str(), "5", "mod-collector", nullptr};
  conn_ = PQconnectdbParams(keys, values, 1);
  if (PQstatus(conn_) != CONNECTION_OK) {
    std::string const why = trimmed(PQerrorMessage(conn_));
    disconnect();
    throw StorageError(name_ + ": cannot connect: " + why, true);
  }
  PQsetNoticeProcessor(
      conn_, [](void*, char const*) {}, nullptr);
  try {
    if (mode_ == OpenMode::Write) {
      migrate();
      exec(kBatchTables);
    } else {
      checkVersion();
    }
  } catch (...) {
    disconnect();  // a constructor that throws runs no destructor
    throw;
  }
}

void PostgresStorage::reconnect() {
  disconnect();
  connect();
}

void PostgresStorage::fail(std::string const& doing, PGresult const* result) {
  char const* state = result ? PQresultErrorField(result, PG_DIAG_SQLSTATE) : nullptr;
  std::string why = trimmed(result ? PQresultErrorMessage(result) : "");
  if (why.empty()) why = trimmed(PQerrorMessage(conn_));
  bool const transient = PQstatus(conn_) != CONNECTION_OK || transientState(state);
  throw StorageError(name_ + ": " + doing + ": " + why, transient);
}

PostgresStorage::Result PostgresStorage::exec(std::string const& sql,
                                              std::vector<std::string> const& params) {
  std::vector<char const*> values;
  for (auto const& p : params) values.push_back(p.c_str());
  PGresult* r = params.empty() ? PQexec(conn_, sql.c_str())
                               : PQexecParams(conn_, sql.c_str(), static_cast<int>(values.size()), nullptr,
                                              values.data(), nullptr, nullptr, 0);
  Result result(r);
  ExecStatusType const status = r ? PQresultStatus(r) : PGRES_FATAL_ERROR;
  if (status != PGRES_COMMAND_OK && status != PGRES_TUPLES_OK) fail("query failed", r);
  return result;
}

void PostgresStorage::copy(std::string const& into, std::string const& data) {
  {
    Result start(PQexec(conn_, ("COPY " + into + " FROM STDIN").c_str()));
    if (PQresultStatus(start.get()) != PGRES_COPY_IN) fail("cannot copy into " + into, start.get());
  }
  bool const sent = PQputCopyData(conn_, data.data(), static_cast<int>(data.size())) == 1;
  bool const ended = PQputCopyEnd(conn_, sent ? nullptr : "the collector could not send the rows") == 1;
  Result end(PQgetResult(conn_));
  while (PGresult* more = PQgetResult(conn_)) PQclear(more);
  if (!sent || !ended || PQresultStatus(end.get()) != PGRES_COMMAND_OK)
    fail("cannot copy into " + into, end.get());
}

void PostgresStorage::checkVersion() {
  Result exists = exec("SELECT to_regclass('schema_version') IS NOT NULL");
  if (exists.text(0, 0) != "t") throw StorageError(name_ + ": holds no mod-collector schema", false);
  Result v = exec("SELECT version FROM schema_version");
  int64_t const version = v.rows() ? v.integer(0, 0) : 0;
  if (version != kSchemaVersion) {
    throw StorageError(name_ + ": schema version " + std::to_string(version) + ", this mod-collector reads " +
                           std::to_string(kSchemaVersion),
                       false);
  }
}

void PostgresStorage::migrate() {
  exec("BEGIN");
  try {
    exec(kSchemaLock);
    int64_t version = 0;
    if (exec("SELECT to_regclass('schema_version') IS NOT NULL").text(0, 0) == "t") {
      Result v = exec("SELECT version FROM schema_version");
      if (v.rows()) version = v.integer(0, 0);
    }
    if (version > kSchemaVersion) {
      throw StorageError(name_ + ": schema version " + std::to_string(version) +
                             " is newer than this mod-collector's (" + std::to_string(kSchemaVersion) + ")",
                         false);
    }
    for (; version < kSchemaVersion; ++version) {
      exec(kMigrations[version]);
      exec("UPDATE schema_version SET version = $1", {std::to_string(version + 1)});
    }
    exec("COMMIT");
  } catch (...) {
    disconnect();  // the server rolls the transaction back with the connection
    throw;
  }
}

WriteResult PostgresStorage::write(std::vector<ReportRow> const& batch) {
  WriteResult result;
  if (batch.empty()) return result;
  if (!conn_ || PQstatus(conn_) != CONNECTION_OK) throw StorageError(name_ + ": not connected", true);
  try {
    exec("BEGIN");
    std::string lives, reports;
    for (LifeInBatch const& life : livesOf(batch)) {
      ReportRow const& row = *life.first;
      Report const& r = row.report;
      auto const dropTs = static_cast<int64_t>(r.timestamp);
      {
        CopyRow c(lives);
        c.field(row.source).field(dropTs).field(row.digest);
        for (uint32_t w : r.reason) c.field(int64_t{w});
        if (r.flow) {
          c.field(int64_t{r.flow->ipProto}).field(r.flow->srcIp).field(r.flow->dstIp);
          c.field(int64_t{r.flow->srcPort}).field(int64_t{r.flow->dstPort});
        } else {
          c.null().null().null().null().null();
        }
        c.field(int64_t{r.dataSize}).bytes(row.sample.data(), r.dataSize);
        if (r.ethernet) {
          c.field(macText(r.ethernet->dstMac)).field(macText(r.ethernet->srcMac));
          c.field(int64_t{r.ethernet->etherType}).field(vlansText(r.ethernet->vlans));
        } else {
          c.null().null().null().null();
        }
        c.field(life.seenUs).field(life.startUs).field(life.stopUs);
        c.field(int64_t{reportsOf(life.startUs, life.stopUs)});
      }
      for (ReportRow const* report : life.rows) {
        CopyRow c(reports);
        c.field(row.source).field(dropTs).field(row.digest).field(int64_t{report->report.type});
        c.field(int64_t{report->sourcePort}).field(report->collector).field(report->arrivedUs);
      }
    }
    copy("batch_lives", lives);
    copy("batch_reports", reports);
    exec(kMergeLives);
    result.stored = exec(kMergeReports).affected();
    result.duplicates = batch.size() - result.stored;
    exec("COMMIT");
  } catch (StorageError const&) {
    if (PQstatus(conn_) == CONNECTION_OK) PQclear(PQexec(conn_, "ROLLBACK"));
    throw;
  }
  return result;
}

uint64_t PostgresStorage::deleteSeenBefore(int64_t cutoffUs, uint64_t limit) {
  // The reports go with their lives (ON DELETE CASCADE).
  return exec(
             "DELETE FROM lives WHERE id IN (SELECT id FROM lives WHERE seen_us < $1 ORDER BY seen_us LIMIT "
             "$2)",
             {std::to_string(cutoffUs), std::to_string(limit)})
      .affected();
}

std::vector<SqlRow> PostgresStorage::select(SqlQuery const& query) {
  // "?" becomes $1, $2, ... in order; the queries hold no "?" anywhere else.
  std::string sql;
  int n = 0;
  for (char c : query.sql) {
    if (c == '?') {
      sql += "$" + std::to_string(++n);
    } else {
      sql += c;
    }
  }
  std::vector<std::string> params;
  std::vector<bool> isNull;
  for (SqlValue const& v : query.params) {
    isNull.push_back(std::holds_alternative<std::nullptr_t>(v));
    if (auto const* i = std::get_if<int64_t>(&v)) {
      params.push_back(std::to_string(*i));
    } else if (auto const* s = std::get_if<std::string>(&v)) {
      params.push_back(*s);
    } else {
      params.emplace_back();
    }
  }
  std::vector<char const*> values;
  for (size_t i = 0; i < params.size(); ++i) values.push_back(isNull[i] ? nullptr : params[i].c_str());
  if (!conn_ || PQstatus(conn_) != CONNECTION_OK) reconnect();
  Result r(PQexecParams(conn_, sql.c_str(), static_cast<int>(values.size()), nullptr, values.data(), nullptr,
                        nullptr, 0));
  if (PQresultStatus(r.get()) != PGRES_TUPLES_OK) fail("query failed", r.get());
  std::vector<SqlRow> rows;
  for (int i = 0; i < r.rows(); ++i) {
    SqlRow row;
    for (int c = 0; c < r.columns(); ++c)
      row.push_back(r.isNull(i, c) ? std::nullopt : std::optional(r.text(i, c)));
    rows.push_back(std::move(row));
  }
  return rows;
}

std::string PostgresStorage::explain(SqlQuery const& query) {
  SqlQuery plan = query;
  plan.sql = "EXPLAIN " + query.sql;
  std::string text;
  for (SqlRow const& row : select(plan)) text += row.at(0).value_or("") + "\n";
  return text;
}

}  // namespace ModCollector
