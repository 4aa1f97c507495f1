-- Indexes of the lists and reports over years of data, each measured at the
-- volume of five years (bench/volume):
-- - the stock of warehouse clients: the cargo delivered to a destination for
--   a consumer, and the cargo loaded out of a warehouse client's stock;
-- - the cargo of a date range (the feedback list of a range, the cost
--   reports), and the feedback not yet accepted (the feedback list);
-- - the EUDR balance report: the feedback rows that name EUDR numbers, by an
--   index over `eudr_list`, which holds the list itself when it names numbers
--   and fits the index, '' when it names numbers and does not fit, and NULL
--   when it names none.
ALTER TABLE route_cargo
    ADD KEY idx_route_cargo_destination (destination_id, consumer_id, deleted_at),
    ADD KEY idx_route_cargo_warehouse (warehouse_id, warehouse_client_id, deleted_at),
    ADD KEY idx_route_cargo_date (date, deleted_at);

ALTER TABLE route_cargo_feedback
    ADD COLUMN eudr_list VARCHAR(255) AS (CASE WHEN eudr_ids IS NULL OR TRIM(eudr_ids) = '' OR TRIM(eudr_ids) = '[]'
        THEN NULL WHEN CHAR_LENGTH(eudr_ids) <= 255 THEN eudr_ids ELSE '' END) VIRTUAL,
    ADD KEY idx_route_cargo_feedback_status (status, deleted_at),
    ADD KEY idx_route_cargo_feedback_eudr (eudr_list, deleted_at, cargo_id);
