-- wrk script of bench/load/writers.sh: one connection a thread (wrk -t N -c N),
-- thread I writing as writer I, the I-th line of the file WRITERS_FILE
-- ("token<TAB>path<TAB>JSON body[<TAB>another body]"): its own user's session
-- and its own row, the same POST again and again, or the two bodies in turn
-- (so that every write changes its row: an UPDATE that leaves a row as it was
-- changes nothing and commits nothing to the log). done() prints one line of the run's counts:
--   writes OK OTHER DURATION_US P50_US P99_US MAX_US ERRORS [STATUS:COUNT...]
-- OK the 2xx answers, OTHER the rest by status, ERRORS those of the sockets
-- (connect, read, write, timeout).

local threads = {}

function setup(thread)
  thread:set("id", #threads)
  table.insert(threads, thread)
end

function init(args)
  local n = 0
  for line in io.lines(os.getenv("WRITERS_FILE")) do
    if n == id then
      local token, path, body = line:match("^([^\t]*)\t([^\t]*)\t(.*)$")
      local first, second = body:match("^([^\t]*)\t(.*)$")
      local headers = { ["Authorization"] = "Bearer " .. token, ["Content-Type"] = "application/json" }
      req = wrk.format("POST", path, headers, first or body)
      alt = second and wrk.format("POST", path, headers, second) or req
      break
    end
    n = n + 1
  end
  assert(req, "no writer " .. id .. " in " .. os.getenv("WRITERS_FILE"))
  ok = 0
  other = {}
end

function request()
  req, alt = alt, req
  return alt
end

function response(status, headers, body)
  if status >= 200 and status < 300 then
    ok = ok + 1
  else
    other[status] = (other[status] or 0) + 1
  end
end

function done(summary, latency, requests)
  local total, by_status = 0, {}
  for _, thread in ipairs(threads) do
    total = total + thread:get("ok")
    for status, count in pairs(thread:get("other")) do
      by_status[status] = (by_status[status] or 0) + count
    end
  end
  local rest, others = 0, ""
  for status, count in pairs(by_status) do
    rest = rest + count
    others = others .. " " .. status .. ":" .. count
  end
  local e = summary.errors
  io.write(string.format("writes %d %d %d %d %d %d %d%s\n", total, rest, summary.duration,
    latency:percentile(50), latency:percentile(99), latency.max, e.connect + e.read + e.write + e.timeout, others))
end
