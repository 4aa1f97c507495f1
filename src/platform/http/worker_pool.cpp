/*
 * Forwards to the calling handler thread's pool; on other threads the first call does nothing and
 * the second returns an empty load.
 */
#include "platform/http/worker_pool.hpp"

namespace vd::http {

void leaveRunningHandlers() { detail_server::WorkerPool::leaveRunning(); }
HandlerThreads handlerThreads() { return detail_server::WorkerPool::load(); }

}  // namespace vd::http
