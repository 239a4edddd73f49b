// The catalogue lock: operations never overlap, and an abnormal end poisons the catalogue.
#include <atomic>
#include <thread>

#include "background/run_blocking.hpp"
#include "support.hpp"

namespace velmo::catalog {
namespace {

// Checks the two guarantees of run_catalog_operation. Eight threads each rename one project ten
// times through their own copies of the state, and two atomics record how many operations are
// inside at once and the highest number ever seen, so a peak of one means the operations ran one
// at a time. The second test throws inside an operation run through a copy, then shows that the
// original state refuses every later operation with the unavailable text without calling its body,
// so the poisoned mark reaches every copy.
TEST(CatalogLock, OperationsOfManyThreadsNeverOverlap) {
    testing::CatalogFixture catalog;
    auto project = catalog_create_project(catalog.state, "P", (catalog.dir / "p").string(), true);
    ASSERT_TRUE(project) << project.error();

    std::atomic<int> inside{0};
    std::atomic<int> most{0};
    std::atomic<int> done{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t) {
        // Each thread works on its own copy of the state, as every command does.
        threads.emplace_back([&, copy = catalog.state, t] {
            for (int i = 0; i < 10; ++i) {
                auto result = run_blocking([&] {
                    return run_catalog_operation(copy, [&]() -> Result<ProjectRecord> {
                        int now = ++inside;
                        int seen = most.load();
                        // Records the peak: a failed compare_exchange_weak loads the current value
                        // into seen, and the loop stops once most is at least now.
                        while (now > seen && !most.compare_exchange_weak(seen, now)) {
                        }
                        auto renamed = catalog_rename_project(
                            copy, project->id, "P" + std::to_string(t) + "-" + std::to_string(i));
                        --inside;
                        return renamed;
                    });
                });
                if (result) ++done;
            }
        });
    }
    for (auto& thread : threads) thread.join();
    // 80 is eight threads times ten renames, each of which must succeed.
    EXPECT_EQ(done.load(), 80);
    EXPECT_EQ(most.load(), 1);
}

TEST(CatalogLock, AbnormalEndPoisonsEveryLaterOperation) {
    testing::CatalogFixture catalog;
    CatalogState copy = catalog.state;
    auto crashed = run_blocking([&] {
        return run_catalog_operation(
            copy, []() -> Result<std::string> { throw std::runtime_error("boom"); });
    });
    ASSERT_FALSE(crashed);
    EXPECT_TRUE(
        crashed.error().starts_with("não foi possível concluir a tarefa em segundo plano: "))
        << crashed.error();

    int ran = 0;
    for (int i = 0; i < 2; ++i) {
        auto later = run_blocking([&] {
            return run_catalog_operation(catalog.state, [&] {
                ++ran;
                return catalog_list(catalog.state, {});
            });
        });
        ASSERT_FALSE(later);
        EXPECT_EQ(later.error(), "o catálogo local ficou indisponível");
    }
    // The body never ran, so the poison check comes before the operation is called.
    EXPECT_EQ(ran, 0);
}

}  // namespace
}  // namespace velmo::catalog
