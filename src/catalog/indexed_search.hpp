// The message search through the text index, and what every message search shares.
#pragma once

#include <span>
#include <string>
#include <string_view>
#include <unordered_set>

#include "catalog/message_index.hpp"
#include "catalog/message_sessions.hpp"
#include "catalog/sqlite.hpp"

namespace velmo::catalog {

// How often (in virtual machine steps) a search looks for a newer one.
inline constexpr int CANCEL_CHECK_STEPS = 1000;

// Makes the statements of a connection fail with "interrupted" once a newer search has been
// announced, while it lives.
class CancelGuard {
  public:
    CancelGuard(Connection& db, SearchCancel cancel);
    ~CancelGuard();
    CancelGuard(const CancelGuard&) = delete;
    CancelGuard& operator=(const CancelGuard&) = delete;

  private:
    static int check(void* context);
    Connection& db_;
    SearchCancel cancel_;
};

// Sessions with a message whose payload is LIKE `pattern` (the escaped contains-pattern),
// among the candidates the FTS expression `match` yields. `sessions` is brought in step on
// `db` inside the search's read transaction (the caller's, when `db` is inside one already);
// on a catalogue of `sliced_from` messages or
// more, slices of the rowid range are searched at the same time on `db` and `helpers` (one
// thread each). A helper that sees other rows than the map (another program wrote
// meanwhile) makes the whole search run again on `db` alone. Failure: the library's text.
Result<std::unordered_set<std::string>> search_through_index(
    Connection& db, std::string_view pattern, const std::string& match, SearchCancel cancel,
    MessageSessionMap& sessions, std::span<Connection* const> helpers, std::size_t sliced_from);

}  // namespace velmo::catalog
