-- The open routes, found without reading every route ever made: the nightly
-- closing looks at the routes not yet closed nor deleted, a few thousand of
-- the hundreds of thousands a company holds after some years, and without
-- this index read (and, as an UPDATE, locked) every row of `routes` to find
-- them (measured at the volume of five years in bench/route_delete).
ALTER TABLE routes ADD KEY idx_routes_open (closed_at, deleted_at);
