-- The peers' cargo of a date range (their feedback list and the invoice cost
-- report), found by date without reading every cargo the peers ever sent: a
-- first look at a long list stops at the few rows it needs.
ALTER TABLE shared_route_cargo ADD KEY idx_shared_route_cargo_date (date, deleted_at);
