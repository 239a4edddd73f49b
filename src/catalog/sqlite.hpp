// Thin RAII layer over the SQLite C API used by every catalogue operation.
//
// All failures are the library's own texts (`sqlite_error_text`); no Portuguese wording
// lives here. A `Connection` and its `Statement`s belong to the one thread of the
// operation that opened them (the connection is opened without SQLite's mutex).
#pragma once

#include <sqlite3.h>

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "contract/result.hpp"

namespace velmo::catalog {

using contract::Result;

// The text of the "no row" error of a single-row read.
inline constexpr std::string_view NO_ROWS_TEXT = "Query returned no rows";
// In place of the library's "database is locked": another process (a second window) held the
// file for longer than the busy wait.
inline constexpr std::string_view BUSY_TEXT =
    "o catálogo local está em uso por outra janela; tente de novo";

// Open flags of every catalogue connection: read-write, create, URI names, no
// per-connection mutex (0x8046).
inline constexpr int CATALOG_OPEN_FLAGS =
    SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX;

class Statement;

// One SQLite connection; closed when destroyed.
class Connection {
  public:
    Connection() = default;
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;
    Connection(Connection&& other) noexcept
        : db_(std::exchange(other.db_, nullptr)), damaged_(std::move(other.damaged_)) {}
    Connection& operator=(Connection&& other) noexcept;
    ~Connection();

    // Opens `path` (UTF-8) with `flags`. Failure: the library's text for the open.
    static Result<Connection> open(const std::string& path, int flags = CATALOG_OPEN_FLAGS);

    // Runs a batch of statements separated by semicolons. Failure: the library's text.
    Result<void> execute_batch(std::string_view sql);
    // Prepares one statement. Failure: the library's text.
    Result<Statement> prepare(std::string_view sql);
    // Rows changed by the last INSERT, UPDATE or DELETE.
    std::int64_t changes() const;
    // True while a transaction is open on this connection.
    bool in_transaction() const;
    // The connection's current error text.
    std::string error_text() const;
    // True once a statement of this connection has failed on damaged pages of the file (the
    // library's corruption codes, or the text index's bare constraint failure: see
    // sqlite.cpp), whatever ran after it: a rollback clears the library's own error code, and
    // the caller may still need to tell damage from any other failure.
    bool met_damage() const { return damaged_ && *damaged_; }
    // Forgets the damage met so far, before work whose own failures are to be told apart.
    void forget_damage() {
        if (damaged_) *damaged_ = false;
    }

    sqlite3* handle() const { return db_; }

  private:
    explicit Connection(sqlite3* db) : db_(db), damaged_(std::make_unique<bool>(false)) {}
    sqlite3* db_ = nullptr;
    // Shared with the connection's statements, which note their failures in it.
    std::unique_ptr<bool> damaged_;
};

// One prepared statement. Parameters are numbered from 1, columns from 0.
class Statement {
  public:
    Statement() = default;
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;
    Statement(Statement&& other) noexcept
        : stmt_(std::exchange(other.stmt_, nullptr)), db_(other.db_), damaged_(other.damaged_) {}
    Statement& operator=(Statement&& other) noexcept;
    ~Statement();

    // Binders; a failure to bind is reported by the next `step`.
    Statement& bind(int index, std::string_view text);
    Statement& bind(int index, const std::string& text) {
        return bind(index, std::string_view(text));
    }
    Statement& bind(int index, const char* text) { return bind(index, std::string_view(text)); }
    Statement& bind(int index, std::int64_t value);
    Statement& bind(int index, const std::optional<std::string>& text);
    Statement& bind(int index, const std::optional<std::int64_t>& value);
    Statement& bind_null(int index);

    // Advances one row: true for a row, false when done, or the library's text.
    Result<bool> step();
    // Runs the statement to its end, ignoring rows. Failure: the library's text.
    Result<void> run();
    // Rewinds the statement and clears its bindings for another run.
    void reset();
    // Rewinds the statement keeping its bindings. Binding a parameter again can make the
    // library compile the statement again (a LIKE pattern bound to an indexed column), so
    // a statement run per row binds such a parameter once and rewinds between rows.
    void rewind();

    // Column readers. The strict readers fail with a type error text when the stored
    // value has another type (NULL where text is required, text where an integer is).
    Result<std::string> text(int column) const;
    Result<std::optional<std::string>> optional_text(int column) const;
    // The same text without a copy: valid until the statement steps again, rewinds or resets.
    Result<std::string_view> text_view(int column) const;
    Result<std::int64_t> integer(int column) const;
    Result<std::optional<std::int64_t>> optional_integer(int column) const;
    bool is_null(int column) const;

  private:
    friend class Connection;
    Statement(sqlite3_stmt* stmt, sqlite3* db, bool* damaged)
        : stmt_(stmt), db_(db), damaged_(damaged) {}
    std::string type_error(int column, int type) const;
    sqlite3_stmt* stmt_ = nullptr;
    sqlite3* db_ = nullptr;
    bool* damaged_ = nullptr;
    int bind_error_ = SQLITE_OK;
};

// The library's own text for the connection's last error; BUSY_TEXT for a busy file.
std::string sqlite_error_text(sqlite3* db);

// Runs `sql` with its parameters bound by `bind_fn` and reads the first row with `read_fn`.
// No row gives NO_ROWS_TEXT.
template <class Bind, class Read>
auto query_row(Connection& db, std::string_view sql, Bind&& bind_fn, Read&& read_fn)
    -> decltype(read_fn(std::declval<Statement&>())) {
    auto stmt = db.prepare(sql);
    if (!stmt) return std::unexpected(stmt.error());
    bind_fn(*stmt);
    auto row = stmt->step();
    if (!row) return std::unexpected(row.error());
    if (!*row) return std::unexpected(std::string(NO_ROWS_TEXT));
    return read_fn(*stmt);
}

// An open transaction. Destroying it while still inside the transaction runs "ROLLBACK" and
// ignores a failure of the rollback itself.
class Transaction {
  public:
    // Begins a read transaction ("BEGIN DEFERRED"). Failure: the library's text.
    static Result<Transaction> begin(Connection& db);
    // Begins a transaction that may write ("BEGIN IMMEDIATE"): the write lock is taken first,
    // so the busy wait applies while another process writes. A deferred transaction that
    // starts writing after reading fails at once instead, without waiting. Failure: the
    // library's text (BUSY_TEXT once the wait has run out).
    static Result<Transaction> begin_write(Connection& db);
    Transaction(const Transaction&) = delete;
    Transaction& operator=(const Transaction&) = delete;
    Transaction(Transaction&& other) noexcept : db_(std::exchange(other.db_, nullptr)) {}
    Transaction& operator=(Transaction&&) = delete;
    ~Transaction();

    // Commits. On failure the transaction is rolled back and the library's text returned.
    Result<void> commit();

  private:
    explicit Transaction(Connection& db) : db_(&db) {}
    Connection* db_ = nullptr;
};

}  // namespace velmo::catalog
