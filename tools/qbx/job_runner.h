// Runs independent jobs on a pool of threads.
#pragma once

#include <cstddef>
#include <functional>

namespace qbx {

// Calls job(i) once for every i in [0, count), on up to `threads` threads
// (the calling thread included), and returns when all have finished. Jobs
// are taken in index order as threads become free. A job must not throw.
void RunJobs(size_t count, unsigned threads, const std::function<void(size_t)>& job);

}  // namespace qbx
