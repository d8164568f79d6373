/*
 * Spreads the indices over the calling thread and at most threads - 1 helpers, which draw them
 * from one shared atomic counter.
 */
#include "tools/qbx/job_runner.h"

#include <algorithm>
#include <atomic>
#include <thread>
#include <vector>

namespace qbx {

void RunJobs(size_t count, unsigned threads, const std::function<void(size_t)>& job)
{
    if (count == 0)
        return;
    std::atomic<size_t> next {0};
    auto worker = [&] {
        for (size_t i = next++; i < count; i = next++)
            job(i);
    };
    // Three jobs on eight threads need min(7, 2) = 2 helpers.
    const size_t helpers = std::min<size_t>(std::max(threads, 1u) - 1, count - 1);
    std::vector<std::thread> pool;
    pool.reserve(helpers);
    for (size_t t = 0; t < helpers; ++t)
        pool.emplace_back(worker);
    worker();
    for (auto& t : pool)
        t.join();
}

}  // namespace qbx
