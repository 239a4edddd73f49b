// Request ids and the openings record.
#include <gtest/gtest.h>

#include "ruvo/process_state.hpp"

namespace velmo::ruvo {
namespace {

// Only the 8-4-4-4-12 hex form is accepted, and upper case is folded to lower. Braces, a urn
// prefix, missing hyphens, a non-hex digit and a shifted hyphen are all refused with
// REQUEST_ID_INVALID_TEXT.
TEST(RequestId, AcceptsOnlyTheHyphenatedFormAndLowerCasesIt) {
    EXPECT_EQ(parse_opening_request_id("0F8FAD5B-D9CB-469F-A165-70867728950E"),
              "0f8fad5b-d9cb-469f-a165-70867728950e");
    for (const char* bad :
         {"", "not-a-uuid", "0f8fad5bd9cb469fa16570867728950e",
          "{0f8fad5b-d9cb-469f-a165-70867728950e}", "urn:uuid:0f8fad5b-d9cb-469f-a165-70867728950e",
          "0f8fad5b-d9cb-469f-a165-70867728950g", "0f8fad5bd-9cb-469f-a165-70867728950e"}) {
        EXPECT_EQ(parse_opening_request_id(bad),
                  std::unexpected(std::string(REQUEST_ID_INVALID_TEXT)))
            << bad;
    }
}

// Builds valid ids that differ only in their last twelve digits, zero-padded from n. The buffer
// has room for 36 characters and the terminator.
std::string id_number(int n) {
    char buf[37];
    std::snprintf(buf, sizeof buf, "00000000-0000-4000-8000-%012d", n);
    return buf;
}

// Tickets start at 1 and rise by one per begin, whether or not a request id is given. A given id
// is stored in lower case.
TEST(Openings, TicketsCancellationAndShutdown) {
    SessionOpenings o;
    auto first = begin_session_opening(o, std::nullopt);
    auto second = begin_session_opening(o, "AAAAAAAA-0000-4000-8000-000000000001");
    ASSERT_TRUE(first && second);
    EXPECT_EQ(first->ticket, 1u);
    EXPECT_EQ(second->ticket, 2u);
    EXPECT_EQ(second->request_id, "aaaaaaaa-0000-4000-8000-000000000001");
    EXPECT_TRUE(opening_is_pending(o, 2));

    // Cancelling by the lower-case id drops the pending opening and refuses the upper-case one.
    mark_opening_cancelled(o, "aaaaaaaa-0000-4000-8000-000000000001");
    // Cancelling the same id twice records it once, so the queue holds no duplicates.
    mark_opening_cancelled(o, "aaaaaaaa-0000-4000-8000-000000000001");
    EXPECT_EQ(o.cancelled.size(), 1u);
    EXPECT_FALSE(opening_is_pending(o, 2));
    // The cancel reaches only the opening carrying that id. Ticket 1, which has no id, stays
    // pending.
    EXPECT_TRUE(opening_is_pending(o, 1));
    EXPECT_EQ(begin_session_opening(o, "AAAAAAAA-0000-4000-8000-000000000001"),
              std::unexpected(std::string(OPENING_CANCELLED_TEXT)));
    // An empty string is not treated as "no id": it is refused as invalid, unlike std::nullopt.
    EXPECT_EQ(begin_session_opening(o, ""), std::unexpected(std::string(REQUEST_ID_INVALID_TEXT)));

    finish_session_opening(o, 1);
    EXPECT_FALSE(opening_is_pending(o, 1));

    // With next_ticket at UINT64_MAX, begin refuses instead of handing out a ticket that would
    // wrap.
    o.next_ticket = UINT64_MAX;
    EXPECT_EQ(begin_session_opening(o, std::nullopt),
              std::unexpected(std::string("O limite interno de aberturas foi atingido.")));

    // The shutting_down check comes before the id is parsed, so even "nonsense" gets the shutdown
    // text.
    o.shutting_down = true;
    EXPECT_EQ(begin_session_opening(o, "nonsense"),
              std::unexpected(std::string("O Velmo está encerrando.")));
}

// After 257 cancels the queue is capped at CANCELLED_OPENINGS_MAX. The oldest id, 0, is dropped
// and can open again, while ids 1 through 256 are still refused.
TEST(Openings, TheCancelledQueueKeepsTheNewest256) {
    SessionOpenings o;
    for (int i = 0; i < 257; ++i) mark_opening_cancelled(o, id_number(i));
    EXPECT_EQ(o.cancelled.size(), CANCELLED_OPENINGS_MAX);
    EXPECT_TRUE(begin_session_opening(o, id_number(0)));
    EXPECT_FALSE(begin_session_opening(o, id_number(1)));
    EXPECT_FALSE(begin_session_opening(o, id_number(256)));
}

}  // namespace
}  // namespace velmo::ruvo
