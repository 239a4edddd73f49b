/*
 * Checks the run_blocking family. run_blocking passes a work's std::expected result through.
 * run_blocking_as turns an escaping exception into an error text: its prefix, then a fixed phrase,
 * then the cause when one is known. run_blocking_locked runs work under a PoisonMutex: an
 * exception escaping the work poisons that mutex for good, so later calls are refused without
 * running, while a normal error value leaves it usable. The last test runs locked jobs on a
 * BlockingPool to show that one mutex admits one job at a time.
 */
#include "background/run_blocking.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <latch>
#include <mutex>
#include <stdexcept>
#include <system_error>
#include <vector>

#include "background/blocking_pool.hpp"

namespace velmo {
namespace {

using TextResult = std::expected<std::string, std::string>;

TEST(RunBlocking, PassesTheWorkResultThroughUnchanged) {
    // Both the value and the error come back equal to what the work returned.
    EXPECT_EQ(run_blocking([]() -> TextResult { return "ok"; }), TextResult("ok"));
    EXPECT_EQ(run_blocking([]() -> TextResult { return std::unexpected("falhou"); }),
              TextResult(std::unexpected("falhou")));
    PoisonMutex lock;
    EXPECT_EQ(run_blocking_locked(lock, []() -> TextResult { return std::unexpected("x"); }),
              TextResult(std::unexpected("x")));
    // Returning an error value is a normal end, so the lock is not poisoned.
    EXPECT_FALSE(lock.is_poisoned());
}

TEST(RunBlocking, AnEscapingExceptionBecomesTheHandOffText) {
    struct NotAStdException {};
    // The prefix is placed unchanged before the fixed phrase, and an empty prefix leaves just the
    // phrase. An exception that is not a std::exception has no message, so its text stops after
    // the phrase with no trailing colon.
    const struct {
        std::string_view prefix;
        std::function<TextResult()> work;
        std::string expected;
    } cases[] = {
        {BACKGROUND_TASK_FAILED, []() -> TextResult { throw std::runtime_error("boom"); },
         "não foi possível concluir a tarefa em segundo plano: "
         "a tarefa terminou de forma anormal: boom"},
        {BACKGROUND_TASK_FAILED, []() -> TextResult { throw NotAStdException{}; },
         "não foi possível concluir a tarefa em segundo plano: "
         "a tarefa terminou de forma anormal"},
        {"não foi possível listar modelos em segundo plano: ",
         []() -> TextResult { throw std::runtime_error("x"); },
         "não foi possível listar modelos em segundo plano: "
         "a tarefa terminou de forma anormal: x"},
        {"", []() -> TextResult { throw std::runtime_error("sem prefixo"); },
         "a tarefa terminou de forma anormal: sem prefixo"},
        // The library's English gives way to the path and the cause in words.
        {"",
         []() -> TextResult {
             // Only the filesystem_error's path, a colon and the cause named by its error code
             // reach the text; the what() message is not used.
             throw std::filesystem::filesystem_error(
                 "cannot create directories", "/dados/velmo",
                 std::make_error_code(std::errc::permission_denied));
         },
         "a tarefa terminou de forma anormal: /dados/velmo: permissão negada"},
        {"",
         []() -> TextResult {
             // A system_error built from a code alone yields just the translated cause of that
             // code.
             throw std::system_error(
                 std::make_error_code(std::errc::resource_unavailable_try_again));
         },
         "a tarefa terminou de forma anormal: recurso temporariamente indisponível"},
    };
    for (const auto& c : cases) {
        // Each case expects the error alternative to hold exactly the listed text.
        EXPECT_EQ(run_blocking_as(c.prefix, c.work), TextResult(std::unexpected(c.expected)));
    }
}

TEST(RunBlockingLocked, AnAbnormalEndPoisonsThatAreaOnlyAndForGood) {
    // Two separate mutexes show that poisoning stays with the one whose work threw.
    PoisonMutex skills;
    PoisonMutex mcp;
    auto crashed = run_blocking_locked(
        skills, []() -> TextResult { throw std::runtime_error("falha grave"); });
    EXPECT_EQ(crashed.error(),
              "não foi possível concluir a tarefa em segundo plano: "
              "a tarefa terminou de forma anormal: falha grave");
    EXPECT_TRUE(skills.is_poisoned());

    // Two refusals in a row show the poisoned state persists past the next call.
    for (int i = 0; i < 2; ++i) {
        bool ran = false;
        auto refused = run_blocking_locked(skills, [&]() -> TextResult {
            ran = true;
            return "ok";
        });
        // The refusal text differs from the crash text, and the flag shows the work never ran.
        EXPECT_EQ(refused, TextResult(std::unexpected("o gerenciador local ficou indisponível")));
        EXPECT_FALSE(ran);
    }
    // The other mutex still runs work and stays unpoisoned.
    EXPECT_EQ(run_blocking_locked(mcp, []() -> TextResult { return "ok"; }), TextResult("ok"));
    EXPECT_FALSE(mcp.is_poisoned());
}

TEST(RunBlockingLocked, AnErrorValueDoesNotPoison) {
    PoisonMutex lock;
    (void)run_blocking_locked(lock, []() -> TextResult { return std::unexpected("erro"); });
    EXPECT_FALSE(lock.is_poisoned());
    EXPECT_EQ(run_blocking_locked(lock, []() -> TextResult { return "depois"; }),
              TextResult("depois"));
}

TEST(RunBlockingLocked, JobsOfOneAreaRunOneAfterTheOther) {
    BlockingPool pool;
    PoisonMutex area;
    std::mutex log_mutex;
    std::vector<std::string> log;
    auto note = [&](std::string entry) {
        std::lock_guard lock(log_mutex);
        log.push_back(std::move(entry));
    };
    std::latch first_inside(1);
    std::latch release_first(1);
    std::latch second_about_to_lock(1);
    std::latch done(2);
    // The first job holds the area until release_first opens, so the second has something to wait
    // on.
    ASSERT_TRUE(pool.submit([&] {
        (void)run_blocking_locked(area, [&]() -> TextResult {
            note("first in");
            first_inside.count_down();
            release_first.wait();
            note("first out");
            return "";
        });
        done.count_down();
    }));
    // Submitting the second job only after the first is inside fixes which one takes the area
    // first.
    first_inside.wait();
    ASSERT_TRUE(pool.submit([&] {
        // This latch only makes it likely that the second job is contending when the first is
        // released. The expected order holds either way, because "first out" is noted while the
        // first job still holds the area.
        second_about_to_lock.count_down();
        (void)run_blocking_locked(area, [&]() -> TextResult {
            note("second in");
            return "";
        });
        done.count_down();
    }));
    second_about_to_lock.wait();
    release_first.count_down();
    done.wait();
    EXPECT_EQ(log, (std::vector<std::string>{"first in", "first out", "second in"}));

    // Many jobs of one area at once: never two inside.
    std::atomic<int> inside{0};
    std::atomic<bool> overlapped{false};
    std::latch many(16);
    for (int i = 0; i < 16; ++i) {
        ASSERT_TRUE(pool.submit([&] {
            (void)run_blocking_locked(area, [&]() -> TextResult {
                // Any job entering while another is inside sees the counter above 1 and records
                // the overlap.
                if (++inside > 1) overlapped = true;
                // Yielding a thousand times widens the window in which an overlap would be seen.
                for (int spin = 0; spin < 1000; ++spin) std::this_thread::yield();
                --inside;
                return "";
            });
            many.count_down();
        }));
    }
    many.wait();
    EXPECT_FALSE(overlapped.load());
}

}  // namespace
}  // namespace velmo
