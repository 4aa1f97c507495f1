-- The expected yield of a source by tree species and assortment group.
-- Forecasts stay on this server: there is no mirror table. Rows are deleted
-- softly and come back to life when a write names their id again.
CREATE TABLE IF NOT EXISTS source_felling_forecasts (
    id                VARCHAR(32)  NOT NULL,
    source_id         VARCHAR(64)  NOT NULL,
    species           VARCHAR(255) NOT NULL DEFAULT '',
    sortimentu_grupa  VARCHAR(255) NOT NULL DEFAULT '',
    papinet_prefix    VARCHAR(255) NOT NULL DEFAULT '',
    percentage        BIGINT       NOT NULL DEFAULT 0,
    m3                DOUBLE       NOT NULL DEFAULT 0,
    created_at        BIGINT       NOT NULL DEFAULT 0,
    updated_at        BIGINT       NOT NULL DEFAULT 0,
    deleted_at        BIGINT       NOT NULL DEFAULT 0,
    PRIMARY KEY (id),
    KEY idx_source_felling_forecasts_source (source_id, deleted_at)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4 COLLATE=utf8mb4_unicode_ci;
