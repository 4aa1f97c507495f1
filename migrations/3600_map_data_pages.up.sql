-- Where within one second a peer's last stored map-data answer stopped, kept
-- beside the pull cursor: a peer that pages the rows of one second sends it
-- back to go on from there. Empty for every other cursor.
ALTER TABLE federation_sync_state
    ADD COLUMN resume VARCHAR(1024) CHARACTER SET utf8mb4 COLLATE utf8mb4_bin NOT NULL DEFAULT '';
