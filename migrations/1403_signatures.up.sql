-- Users' signatures, each naming its image in file_cache. Columns are in the
-- order of the positional insert.
CREATE TABLE IF NOT EXISTS signatures (
    id          VARCHAR(32) NOT NULL,
    owner       VARCHAR(64) NOT NULL DEFAULT '',
    file_id     VARCHAR(64) NOT NULL DEFAULT '',
    created_at  BIGINT      NOT NULL DEFAULT 0,
    updated_at  BIGINT      NOT NULL DEFAULT 0,
    deleted_at  BIGINT      NOT NULL DEFAULT 0,
    PRIMARY KEY (id),
    KEY idx_signatures_owner (owner)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4 COLLATE=utf8mb4_unicode_ci;
