-- Indexes of the change sets that peers pull: rows updated or deleted after
-- a cursor are found through one index on each time (merged), so a change
-- set of a few rows reads a few rows.
ALTER TABLE routes ADD KEY idx_routes_deleted (deleted_at);
ALTER TABLE shared_route_cargo ADD KEY idx_shared_route_cargo_deleted (federation_id, deleted_at);
ALTER TABLE shared_route_cargo_assortments ADD KEY idx_shared_route_cargo_assortments_deleted (federation_id, deleted_at);
ALTER TABLE route_cargo_feedback ADD KEY idx_route_cargo_feedback_deleted (deleted_at);
ALTER TABLE kpdc_feedback ADD KEY idx_kpdc_feedback_updated (updated_at), ADD KEY idx_kpdc_feedback_deleted (deleted_at);
