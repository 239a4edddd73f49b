/*
 * Wraps the SQLite C API for the catalogue: `Connection` opens a handle with extended result codes
 * and hands out `Statement`s that share its damage flag, `Statement` binds parameters and reads
 * columns with strict type checks, and `Transaction` runs BEGIN, COMMIT and ROLLBACK on a borrowed
 * connection. Failures come back as text through `sqlite_error_text`, with a busy file reworded as
 * BUSY_TEXT. Failed batches, preparations and steps also pass through `note_failure`, which sets
 * the shared flag when they look like damage of the file. A `Statement` and a `Transaction` keep
 * raw pointers into their `Connection`, so the connection must outlive them.
 */
#include "catalog/sqlite.hpp"

#include <cstring>
#include <limits>

namespace velmo::catalog {

namespace {

// The library's memory statistics take one process-wide mutex on every allocation, and this
// build of it allocates for nearly every step (no per-connection lookaside): searches running
// on several connections at once spent most of their time waiting on that mutex. Nothing
// here reads the statistics or sets a heap limit. The setting is only accepted before the
// library initialises, so it is made while the program loads, before any thread exists.
const int MEMORY_STATISTICS_OFF = sqlite3_config(SQLITE_CONFIG_MEMSTATUS, 0);

// Notes in `damaged` (when there is one) a failure of `db` on damaged pages of the file: the
// library's corruption codes, and a constraint failure that names no constraint. The library
// names the constraint of every table's failure ("UNIQUE constraint failed: ..."); only a
// virtual table's comes out bare, and the text index fails so when its damaged records make it
// write an entry it holds already.
void note_failure(sqlite3* db, bool* damaged) {
    // A default-constructed or moved-from connection has no flag, so nothing is noted for it.
    if (damaged == nullptr) return;
    // The low byte of an extended code is its primary code, so every corruption variant of the
    // extended codes matches SQLITE_CORRUPT here.
    const int code = sqlite3_extended_errcode(db) & 0xff;
    if (code == SQLITE_CORRUPT ||
        (code == SQLITE_CONSTRAINT && std::strcmp(sqlite3_errmsg(db), sqlite3_errstr(code)) == 0)) {
        *damaged = true;
    }
}

}  // namespace

std::string sqlite_error_text(sqlite3* db) {
    // `sqlite3_errmsg` answers a null handle with this same text.
    if (db == nullptr) return "out of memory";
    // The mask keeps busy variants of the extended codes on BUSY_TEXT too.
    if ((sqlite3_errcode(db) & 0xff) == SQLITE_BUSY) return std::string(BUSY_TEXT);
    const char* msg = sqlite3_errmsg(db);
    return msg != nullptr ? std::string(msg) : std::string("unknown error");
}

Connection& Connection::operator=(Connection&& other) noexcept {
    if (this != &other) {
        // The target's own handle is closed first; the damage flag then moves with the other
        // handle, so statements prepared on it keep pointing at a live flag.
        if (db_ != nullptr) sqlite3_close_v2(db_);
        db_ = std::exchange(other.db_, nullptr);
        damaged_ = std::move(other.damaged_);
    }
    return *this;
}

Connection::~Connection() {
    if (db_ != nullptr) sqlite3_close_v2(db_);
}

Result<Connection> Connection::open(const std::string& path, int flags) {
    sqlite3* db = nullptr;
    int rc = sqlite3_open_v2(path.c_str(), &db, flags, nullptr);
    if (rc != SQLITE_OK) {
        // The library may hand back a handle even when the open fails; its text is read before
        // that handle is closed.
        std::string text = db != nullptr ? sqlite_error_text(db) : std::string(sqlite3_errstr(rc));
        if (db != nullptr) sqlite3_close_v2(db);
        return std::unexpected(std::move(text));
    }
    // Extended codes are switched on so `note_failure` and the masks elsewhere see the full codes.
    sqlite3_extended_result_codes(db, 1);
    return Connection(db);
}

Result<void> Connection::execute_batch(std::string_view sql) {
    // `sqlite3_exec` needs a NUL-terminated text, which a view does not promise.
    std::string owned(sql);
    char* err = nullptr;
    int rc = sqlite3_exec(db_, owned.c_str(), nullptr, nullptr, &err);
    if (rc != SQLITE_OK) {
        note_failure(db_, damaged_.get());
        // The library's message is kept except for a busy failure, which goes through
        // `sqlite_error_text` to become BUSY_TEXT.
        std::string text = err != nullptr && (rc & 0xff) != SQLITE_BUSY ? std::string(err)
                                                                        : sqlite_error_text(db_);
        sqlite3_free(err);
        return std::unexpected(std::move(text));
    }
    return {};
}

Result<Statement> Connection::prepare(std::string_view sql) {
    sqlite3_stmt* stmt = nullptr;
    // `sqlite3_prepare_v2` takes an int length, so a longer text is refused before the call.
    if (sql.size() > static_cast<std::size_t>(std::numeric_limits<int>::max())) {
        return std::unexpected(std::string("string or blob too big"));
    }
    // Only the first statement of `sql` is prepared; any text after it is ignored.
    int rc = sqlite3_prepare_v2(db_, sql.data(), static_cast<int>(sql.size()), &stmt, nullptr);
    if (rc != SQLITE_OK) {
        note_failure(db_, damaged_.get());
        // Preparation can leave `stmt` null, and finalizing a null statement does nothing.
        sqlite3_finalize(stmt);
        return std::unexpected(sqlite_error_text(db_));
    }
    return Statement(stmt, db_, damaged_.get());
}

std::int64_t Connection::changes() const {
    return sqlite3_changes64(db_);
}

bool Connection::in_transaction() const {
    return sqlite3_get_autocommit(db_) == 0;
}

std::string Connection::error_text() const {
    return sqlite_error_text(db_);
}

Statement& Statement::operator=(Statement&& other) noexcept {
    if (this != &other) {
        sqlite3_finalize(stmt_);
        stmt_ = std::exchange(other.stmt_, nullptr);
        db_ = other.db_;
        damaged_ = other.damaged_;
        bind_error_ = other.bind_error_;
    }
    return *this;
}

Statement::~Statement() {
    sqlite3_finalize(stmt_);
}

Statement& Statement::bind(int index, std::string_view text) {
    // SQLITE_TRANSIENT makes the library copy the bytes, so `text` need not outlive this call.
    int rc =
        sqlite3_bind_text64(stmt_, index, text.data(), text.size(), SQLITE_TRANSIENT, SQLITE_UTF8);
    // Only the first bind failure is kept, and `step` reports it before running anything.
    if (rc != SQLITE_OK && bind_error_ == SQLITE_OK) bind_error_ = rc;
    return *this;
}

Statement& Statement::bind(int index, std::int64_t value) {
    int rc = sqlite3_bind_int64(stmt_, index, value);
    if (rc != SQLITE_OK && bind_error_ == SQLITE_OK) bind_error_ = rc;
    return *this;
}

Statement& Statement::bind(int index, const std::optional<std::string>& text) {
    return text ? bind(index, std::string_view(*text)) : bind_null(index);
}

Statement& Statement::bind(int index, const std::optional<std::int64_t>& value) {
    return value ? bind(index, *value) : bind_null(index);
}

Statement& Statement::bind_null(int index) {
    int rc = sqlite3_bind_null(stmt_, index);
    if (rc != SQLITE_OK && bind_error_ == SQLITE_OK) bind_error_ = rc;
    return *this;
}

Result<bool> Statement::step() {
    // A bind failure leaves no error on the connection, so its text comes from the code itself.
    if (bind_error_ != SQLITE_OK) return std::unexpected(std::string(sqlite3_errstr(bind_error_)));
    int rc = sqlite3_step(stmt_);
    if (rc == SQLITE_ROW) return true;
    if (rc == SQLITE_DONE) return false;
    // Only failures reach here; a row or the end of the rows were answered above.
    note_failure(db_, damaged_);
    return std::unexpected(sqlite_error_text(db_));
}

Result<void> Statement::run() {
    for (;;) {
        auto row = step();
        if (!row) return std::unexpected(row.error());
        if (!*row) return {};
    }
}

void Statement::reset() {
    sqlite3_reset(stmt_);
    // Unlike `rewind`, this also clears bindings, so every parameter must be bound again before
    // the next run.
    sqlite3_clear_bindings(stmt_);
    bind_error_ = SQLITE_OK;
}

void Statement::rewind() {
    sqlite3_reset(stmt_);
}

namespace {
const char* type_name(int type) {
    switch (type) {
        case SQLITE_INTEGER:
            return "Integer";
        case SQLITE_FLOAT:
            return "Real";
        case SQLITE_TEXT:
            return "Text";
        case SQLITE_BLOB:
            return "Blob";
        default:
            return "Null";
    }
}
}  // namespace

std::string Statement::type_error(int column, int type) const {
    const char* name = sqlite3_column_name(stmt_, column);
    return std::string("Invalid column type ") + type_name(type) +
           " at index: " + std::to_string(column) + ", name: " + (name != nullptr ? name : "");
}

Result<std::string> Statement::text(int column) const {
    auto view = text_view(column);
    if (!view) return std::unexpected(view.error());
    return std::string(*view);
}

Result<std::string_view> Statement::text_view(int column) const {
    int type = sqlite3_column_type(stmt_, column);
    // The type is checked before reading, so the library never converts a stored value, for
    // instance an integer into text.
    if (type != SQLITE_TEXT) return std::unexpected(type_error(column, type));
    const auto* data = reinterpret_cast<const char*>(sqlite3_column_text(stmt_, column));
    // The size is read after the text pointer, the order the library requires for both to describe
    // the same value; a null pointer is read as an empty text.
    int size = sqlite3_column_bytes(stmt_, column);
    return std::string_view(data != nullptr ? data : "", static_cast<std::size_t>(size));
}

Result<std::optional<std::string>> Statement::optional_text(int column) const {
    // Only NULL gives an empty optional; any other non-text type is still a type error.
    if (sqlite3_column_type(stmt_, column) == SQLITE_NULL) return std::optional<std::string>();
    auto value = text(column);
    if (!value) return std::unexpected(value.error());
    return std::optional<std::string>(std::move(*value));
}

Result<std::int64_t> Statement::integer(int column) const {
    int type = sqlite3_column_type(stmt_, column);
    if (type != SQLITE_INTEGER) return std::unexpected(type_error(column, type));
    return static_cast<std::int64_t>(sqlite3_column_int64(stmt_, column));
}

Result<std::optional<std::int64_t>> Statement::optional_integer(int column) const {
    if (sqlite3_column_type(stmt_, column) == SQLITE_NULL) return std::optional<std::int64_t>();
    auto value = integer(column);
    if (!value) return std::unexpected(value.error());
    return std::optional<std::int64_t>(*value);
}

bool Statement::is_null(int column) const {
    return sqlite3_column_type(stmt_, column) == SQLITE_NULL;
}

Result<Transaction> Transaction::begin(Connection& db) {
    auto begun = db.execute_batch("BEGIN DEFERRED");
    if (!begun) return std::unexpected(begun.error());
    return Transaction(db);
}

Result<Transaction> Transaction::begin_write(Connection& db) {
    auto begun = db.execute_batch("BEGIN IMMEDIATE");
    if (!begun) return std::unexpected(begun.error());
    return Transaction(db);
}

Transaction::~Transaction() {
    // `db_` is null after a commit or a move; the check on `in_transaction` skips the rollback
    // when a failed statement has already ended the transaction.
    if (db_ != nullptr && db_->in_transaction()) {
        (void)db_->execute_batch("ROLLBACK");
    }
}

Result<void> Transaction::commit() {
    auto done = db_->execute_batch("COMMIT");
    if (!done) {
        // A failed commit can leave the transaction open, for instance on a busy file, so it is
        // rolled back here and the connection is not left inside it.
        if (db_->in_transaction()) (void)db_->execute_batch("ROLLBACK");
        // Cleared on both paths so the destructor does nothing more.
        db_ = nullptr;
        return std::unexpected(done.error());
    }
    db_ = nullptr;
    return {};
}

}  // namespace velmo::catalog
