-- wrk script of bench/load/files.sh: the kept-alive connections of each of
-- wrk's threads ask for the paths of FILES_PATHS (separated by blanks) in
-- turn, again and again, so that each path is asked as often as a page load
-- asks it. done() prints one line of the run's counts:
--   files REQUESTS STATUS_ERRORS BYTES DURATION_US P50_US P99_US SOCKET_ERRORS
-- (STATUS_ERRORS: answers of status 400 or more). No response() callback:
-- with one, wrk reads every body itself and bounds the page loads it makes.

local paths = {}
for p in os.getenv("FILES_PATHS"):gmatch("%S+") do table.insert(paths, p) end

function init(args)
  requests = {}
  for i, p in ipairs(paths) do requests[i] = wrk.format("GET", p) end
  at = 0
end

function request()
  at = at % #requests + 1
  return requests[at]
end

function done(summary, latency, requests)
  local e = summary.errors
  io.write(string.format("files %d %d %d %d %d %d %d\n", summary.requests, e.status, summary.bytes, summary.duration,
    latency:percentile(50), latency:percentile(99), e.connect + e.read + e.write + e.timeout))
end
