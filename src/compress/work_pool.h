#pragma once
// Runs independent tasks on every core: one thread per core the system
// reports, each taking the next task number until none is left.

#include <cstddef>
#include <functional>

namespace sitepack {

// Calls task(i) once for every i below `count`, spread over
// std::thread::hardware_concurrency() threads (the caller's among them), and
// returns when every call has returned. The task must not throw.
void run_on_every_core(std::size_t count, const std::function<void(std::size_t)>& task);

}  // namespace sitepack
