// OMP sets the team limit of the whole process: a value written on one host thread bounds the teams
// that work on another thread forms, and a new context's OMP register reads it.
#include <algorithm>
#include <cstddef>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "concurrency_support.h"
#include "qz/core/team.h"

namespace {

using namespace QZ;

TEST(TeamLimit, OmpWrittenOnOneThreadBoundsTheTeamsOfAnother) {
    const int before = team_limit();
    assume_free_cores(8);
    char omp[] = "OMP";
    for (const std::size_t limit : {3u, 1u, 2u}) {
        SCOPED_TRACE(limit);
        // One thread writes OMP, once by the host and once by a program line.
        std::thread writer([&] {
            void* ctx = create_ctx();
            EXPECT_TRUE(ctx_write_reg(ctx, omp, 5));
            char line[32];
            std::snprintf(line, sizeof line, "OMP %zu", limit);
            char* program[] = {line};
            ctx_set_code(ctx, program, 1);
            EXPECT_TRUE(run_ctx(ctx));
            destroy_ctx(ctx);
        });
        writer.join();
        // Another thread reads it: the limit, a team for far more work than one thread pays for, and the
        // register of a context it makes.
        std::thread reader([&] {
            EXPECT_EQ(team_limit(), static_cast<int>(limit));
            EXPECT_EQ(work_team_size(std::size_t(1) << 30), std::min(static_cast<int>(limit), free_cores()));
            void* ctx = create_ctx();
            EXPECT_EQ(ctx_read_reg(ctx, omp), limit);
            destroy_ctx(ctx);
        });
        reader.join();
    }
    assume_free_cores(0);
    set_team_limit(before);
}

} // namespace
