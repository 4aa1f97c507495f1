-- The one OAuth token pair of the KPDC service. Columns are in the order of
-- the positional insert.
CREATE TABLE IF NOT EXISTS kpdc_access_token (
    id             VARCHAR(32) NOT NULL,
    token          TEXT        NOT NULL,
    refresh_token  TEXT        NOT NULL,
    revoked        BOOLEAN     NOT NULL DEFAULT FALSE,
    created_at     BIGINT      NOT NULL DEFAULT 0,
    updated_at     BIGINT      NOT NULL DEFAULT 0,
    deleted_at     BIGINT      NOT NULL DEFAULT 0,
    PRIMARY KEY (id)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4 COLLATE=utf8mb4_unicode_ci;
