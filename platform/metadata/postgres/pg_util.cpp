#include "platform/metadata/postgres/pg_util.h"

#include <endian.h>
#include <unicode/utf8.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace metadata::postgres {

namespace {

constexpr const char* kReadOnlyStates[] = {"42501", "25006"};  // insufficient_privilege, read_only_sql_transaction

std::string Trimmed(std::string text) {
  while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
  return text;
}

void AppendHex(std::string& out, std::string_view bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  for (unsigned char c : bytes) {
    out += kDigits[c >> 4];
    out += kDigits[c & 15];
  }
}

}  // namespace

bool IsConnectionUri(std::string_view text) { return text.starts_with("postgresql://") || text.starts_with("postgres://"); }

namespace {

constexpr const char* kHidden = "...";  // what TextuallyRedacted leaves of a password=

// The password libpq reads from the URI ("" for none); nothing when it cannot read the URI.
std::optional<std::string> ParsedPassword(const std::string& uri) {
  char* error = nullptr;
  PQconninfoOption* options = PQconninfoParse(uri.c_str(), &error);
  PQfreemem(error);
  if (!options) return std::nullopt;
  std::string password;
  for (const PQconninfoOption* option = options; option->keyword; ++option)
    if (std::strcmp(option->keyword, "password") == 0 && option->val) password = option->val;
  PQconninfoFree(options);
  return password;
}

// postgresql://host/database, without the user part and the parameters.
std::string HostAndDatabase(const std::string& uri) {
  std::string shown = uri.substr(0, uri.find('?'));
  const size_t scheme = shown.find("://");
  if (scheme == std::string::npos) return shown;
  const size_t at = shown.find('@', scheme + 3), slash = shown.find('/', scheme + 3);
  if (at != std::string::npos && (slash == std::string::npos || at < slash)) shown.erase(scheme + 3, at + 1 - (scheme + 3));
  return shown;
}

}  // namespace

std::string DisplayName(std::string_view uri) {
  std::string shown = TextuallyRedacted(uri);
  // A password the text above missed (a key written with %-escapes): libpq
  // would read it, so the parameters and the user part go whole.
  if (const std::string left = ParsedPassword(shown).value_or(""); !left.empty() && left != kHidden) shown = HostAndDatabase(shown);
  return shown;
}

bool HoldsPassword(const std::string& uri) {
  // A URI libpq cannot read connects nowhere, but its message repeats it.
  if (const std::optional<std::string> password = ParsedPassword(uri)) return !password->empty();
  return DisplayName(uri) != uri;
}

std::string TextuallyRedacted(std::string_view uri) {
  std::string shown(uri);
  // postgresql://user:secret@host/... : the secret goes.
  const size_t scheme = shown.find("://");
  if (scheme != std::string::npos) {
    const size_t start = scheme + 3;
    const size_t at = shown.find('@', start);
    const size_t slash = shown.find('/', start);
    if (at != std::string::npos && (slash == std::string::npos || at < slash)) {
      const size_t colon = shown.find(':', start);
      if (colon != std::string::npos && colon < at) shown.erase(colon, at - colon);
    }
  }
  // ...?password=secret&... : so does this one.
  for (size_t found = shown.find("password="); found != std::string::npos; found = shown.find("password=", found + 1)) {
    if (found > 0 && shown[found - 1] != '?' && shown[found - 1] != '&') continue;
    const size_t end = shown.find('&', found);
    shown.replace(found + 9, (end == std::string::npos ? shown.size() : end) - found - 9, kHidden);
  }
  return shown;
}

std::int64_t Rows::Int(int row, int column) const {
  const std::string_view bytes = Bytes(row, column);
  if (bytes.size() == 8) {
    std::uint64_t big;
    std::memcpy(&big, bytes.data(), 8);
    return std::int64_t(be64toh(big));
  }
  if (bytes.size() == 4) {
    std::uint32_t big;
    std::memcpy(&big, bytes.data(), 4);
    return std::int32_t(be32toh(big));
  }
  if (bytes.size() == 2) {
    std::uint16_t big;
    std::memcpy(&big, bytes.data(), 2);
    return std::int16_t(be16toh(big));
  }
  return bytes.size() == 1 ? bytes[0] : 0;
}

std::int64_t Rows::AffectedRows() const {
  const char* tuples = PQcmdTuples(result_.get());
  return tuples && *tuples ? std::strtoll(tuples, nullptr, 10) : 0;
}

Params& Params::Int(std::int64_t value) {
  values_.emplace_back(std::to_string(value));
  formats_.push_back(0);
  return *this;
}

Params& Params::Real(double value) {
  values_.emplace_back(RealText(value));
  formats_.push_back(0);
  return *this;
}

Params& Params::Bytes(std::string_view bytes) {
  values_.emplace_back(std::string(bytes));
  formats_.push_back(1);
  return *this;
}

Params& Params::Text(std::string_view text) {
  values_.emplace_back(std::string(text));
  formats_.push_back(0);
  return *this;
}

Params& Params::Null() {
  values_.emplace_back(std::nullopt);
  formats_.push_back(0);
  return *this;
}

std::vector<const char*> Params::Values() const {
  std::vector<const char*> pointers;
  for (const auto& value : values_) pointers.push_back(value ? value->data() : nullptr);
  return pointers;
}

std::vector<int> Params::Lengths() const {
  std::vector<int> lengths;
  for (const auto& value : values_) lengths.push_back(value ? int(value->size()) : 0);
  return lengths;
}

namespace {

// A server that takes the connection and never answers (a machine gone down
// behind a firewall that keeps its port) would hold a search, or the panel,
// forever; one that vanishes later would leave a search waiting on a dead
// connection. So: at most this long to connect, and a connection that went
// quiet is tested after a minute. Given first, so that what the URI or the
// environment says wins.
PGconn* ConnectPatiently(const std::string& uri) {
  std::vector<const char*> keywords, values;
  if (!std::getenv("PGCONNECT_TIMEOUT")) {
    keywords.push_back("connect_timeout");
    values.push_back("10");
  }
  for (const auto& [keyword, value] : {std::pair{"keepalives_idle", "60"}, {"keepalives_interval", "10"}, {"keepalives_count", "3"}}) {
    keywords.push_back(keyword);
    values.push_back(value);
  }
  keywords.push_back("dbname");
  values.push_back(uri.c_str());
  keywords.push_back(nullptr);
  values.push_back(nullptr);
  return PQconnectdbParams(keywords.data(), values.data(), 1);
}

}  // namespace

std::unique_ptr<Connection> Connection::Open(const std::string& uri, std::string& error) {
  std::unique_ptr<Connection> connection(new Connection);
  connection->name_ = DisplayName(uri);
  connection->connection_.reset(ConnectPatiently(uri));
  PGconn* raw = connection->connection_.get();
  if (!raw || PQstatus(raw) != CONNECTION_OK) {
    std::string why = raw ? Trimmed(PQerrorMessage(raw)) : "out of memory";
    // libpq quotes a URI it cannot read, password and all.
    if (uri != connection->name_)
      for (size_t at = why.find(uri); at != std::string::npos; at = why.find(uri, at + connection->name_.size()))
        why.replace(at, uri.size(), connection->name_);
    error = "cannot connect to the index " + connection->name_ + ": " + why;
    return nullptr;
  }
  // The server's notices ("already exists, skipping") are no news to a user.
  PQsetNoticeProcessor(raw, [](void*, const char*) {}, nullptr);
  return connection;
}

bool Connection::Reconnect() {
  prepared_.clear();
  sent_ = false;
  started_ = false;
  startedResult_.reset();
  PQreset(connection_.get());
  return PQstatus(connection_.get()) == CONNECTION_OK;
}

void Connection::Fail(PGresult* result, const std::string& what) {
  const char* stateText = result ? PQresultErrorField(result, PG_DIAG_SQLSTATE) : nullptr;
  const std::string state = stateText ? stateText : "";
  std::string message = Trimmed(result ? PQresultErrorMessage(result) : PQerrorMessage(connection_.get()));
  if (message.empty()) message = Trimmed(PQerrorMessage(connection_.get()));
  if (result) PQclear(result);
  if (Lost()) throw SessionEndedError("the index " + name_ + ": the session with the server ended (" + message + ")");
  for (const char* readOnly : kReadOnlyStates)
    if (state == readOnly)
      throw PostgresError("the index " + name_ + " is read-only for you (" + message +
                              "); only an indexer with a writer role can change it",
                          state);
  throw PostgresError("the index " + name_ + ": " + what + " failed: " + message, state);
}

void Connection::Send(const std::string& sql) {
  TakeSent();
  if (!PQsendQuery(connection_.get(), sql.c_str())) Fail(nullptr, "a statement");
  sent_ = true;
}

Connection::~Connection() {
  if (connection_ && !Lost()) TakeSent();
}

void Connection::Start(const std::string& sql, const Params& params) {
  if (started_ && !startedResult_) PQclear(WaitForStarted());  // one never finished: dropped
  startedResult_.reset();
  started_ = false;
  TakeSent();
  const auto values = params.Values();
  const auto lengths = params.Lengths();
  const auto formats = params.Formats();
  if (!PQsendQueryParams(connection_.get(), sql.c_str(), params.count(), nullptr, values.data(), lengths.data(), formats.data(), 1))
    Fail(nullptr, "a statement");
  started_ = true;
}

// The started statement's one result; what follows it (none) is taken so
// that the connection is ready for the next statement.
PGresult* Connection::WaitForStarted() {
  PGresult* result = PQgetResult(connection_.get());
  while (PGresult* more = PQgetResult(connection_.get())) PQclear(more);
  return result;
}

Rows Connection::Finish() {
  if (!started_) throw PostgresError("the index " + name_ + ": no statement was started", "");
  started_ = false;
  PGresult* result = startedResult_ ? startedResult_.release() : WaitForStarted();
  const ExecStatusType status = result ? PQresultStatus(result) : PGRES_FATAL_ERROR;
  if (status != PGRES_TUPLES_OK && status != PGRES_COMMAND_OK) Fail(result, "a statement");
  return Rows(result);
}

std::string Connection::Literal(std::string_view text) {
  char* quoted = PQescapeLiteral(connection_.get(), text.data(), text.size());
  if (!quoted) Fail(nullptr, "quoting a value");
  std::string literal(quoted);
  PQfreemem(quoted);
  return literal;
}

void Connection::TakeSent() {
  if (started_ && !startedResult_) startedResult_.reset(WaitForStarted());
  if (!sent_) return;
  sent_ = false;
  while (PGresult* result = PQgetResult(connection_.get())) PQclear(result);
}

Rows Connection::Run(const std::string& sql, const Params& params) {
  TakeSent();
  PGconn* raw = connection_.get();
  const auto values = params.Values();
  const auto lengths = params.Lengths();
  const auto formats = params.Formats();
  // A statement is prepared when it runs a second time: preparing costs a
  // round trip of its own, which a program that searches once (orvane-find)
  // would pay for every statement.
  if (usedOnce_.insert(sql).second) {
    PGresult* result = PQexecParams(raw, sql.c_str(), params.count(), nullptr, values.data(), lengths.data(), formats.data(), 1);
    const ExecStatusType status = result ? PQresultStatus(result) : PGRES_FATAL_ERROR;
    if (status != PGRES_TUPLES_OK && status != PGRES_COMMAND_OK) Fail(result, "a statement");
    return Rows(result);
  }
  auto [found, inserted] = prepared_.try_emplace(sql, "s" + std::to_string(prepared_.size()));
  if (inserted) {
    PGresult* prepared = PQprepare(raw, found->second.c_str(), sql.c_str(), params.count(), nullptr);
    if (!prepared || PQresultStatus(prepared) != PGRES_COMMAND_OK) {
      prepared_.erase(found);
      Fail(prepared, "preparing a statement");
    }
    PQclear(prepared);
  }
  PGresult* result = PQexecPrepared(raw, found->second.c_str(), params.count(), values.data(), lengths.data(), formats.data(), 1);
  const ExecStatusType status = result ? PQresultStatus(result) : PGRES_FATAL_ERROR;
  if (status != PGRES_TUPLES_OK && status != PGRES_COMMAND_OK) Fail(result, "a statement");
  return Rows(result);
}

void Connection::Execute(const std::string& sql) { Script(sql); }

Rows Connection::Script(const std::string& sql) {
  TakeSent();
  PGresult* result = PQexec(connection_.get(), sql.c_str());
  const ExecStatusType status = result ? PQresultStatus(result) : PGRES_FATAL_ERROR;
  if (status != PGRES_TUPLES_OK && status != PGRES_COMMAND_OK) Fail(result, "a statement");
  return Rows(result);
}

std::string ValidText(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  const auto* data = reinterpret_cast<const std::uint8_t*>(bytes.data());
  const std::int32_t length = std::int32_t(bytes.size());
  for (std::int32_t i = 0; i < length;) {
    const std::int32_t start = i;
    UChar32 c;
    U8_NEXT(data, i, length, c);
    if (c <= 0) out += kReplacement;  // a bad sequence, or NUL, which no text column holds
    else out.append(bytes.data() + start, size_t(i - start));
  }
  return out;
}

std::string RealText(double value) {
  if (std::isnan(value)) return "NaN";
  if (std::isinf(value)) return value > 0 ? "Infinity" : "-Infinity";
  char text[32];
  std::snprintf(text, sizeof text, "%.17g", value);
  return text;
}

std::string IntArray(const std::vector<int>& values) {
  std::string out = "{";
  for (size_t i = 0; i < values.size(); ++i) out += (i ? "," : "") + std::to_string(values[i]);
  return out + "}";
}

std::string RealArray(const std::vector<double>& values) {
  std::string out = "{";
  for (size_t i = 0; i < values.size(); ++i) out += (i ? "," : "") + RealText(values[i]);
  return out + "}";
}

std::string HexText(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size() * 2);
  AppendHex(out, bytes);
  return out;
}

std::string HexArray(const std::vector<std::string>& values) {
  std::string out = "{";
  for (size_t i = 0; i < values.size(); ++i) {
    if (i) out += ',';
    out += '"';
    AppendHex(out, values[i]);
    out += '"';
  }
  return out + "}";
}

std::string TextArray(const std::vector<std::optional<std::string>>& values) {
  std::string out = "{";
  for (size_t i = 0; i < values.size(); ++i) {
    if (i) out += ',';
    if (!values[i]) {
      out += "NULL";
      continue;
    }
    out += '"';
    for (char c : *values[i]) {
      if (c == '"' || c == '\\') out += '\\';
      out += c;
    }
    out += '"';
  }
  return out + "}";
}

}  // namespace metadata::postgres
