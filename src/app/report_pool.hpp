#pragma once

// The pieces that the cost reports share: the records read again and again
// during one request, and the pool that splits the rows' costs.

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "domain/destinations.hpp"
#include "domain/rates.hpp"
#include "domain/reports.hpp"

namespace vd::app {

// Destinations and rates found during one request, shared by the pool's
// tasks. A record that was not found is not kept (every task reads again
// and logs its own failure).
struct ReportLookups {
  std::mutex mu;
  std::map<std::string, domain::Destination, std::less<>> destinations;
  std::map<std::string, domain::Rate, std::less<>> rates;
  std::map<std::string, std::string, std::less<>> transporter_names;  // by client id
};

// Runs `split` for every row with at most `workers` at work at once; each
// emitted row is passed through a queue of at most `queue_capacity` rows to
// `collect`, which runs on the calling thread in arrival order. Returns when
// every row has been split and every emitted row collected. `task_lines`
// writes a line as each task starts and finishes.
void RunReportPool(const std::vector<domain::ReportRoute>& rows, std::size_t workers, std::size_t queue_capacity,
                   const std::function<void(const domain::ReportRoute&,
                                            const std::function<void(domain::ReportRoute&&)>&)>& split,
                   const std::function<void(domain::ReportRoute&&)>& collect, bool task_lines = true);

}  // namespace vd::app
