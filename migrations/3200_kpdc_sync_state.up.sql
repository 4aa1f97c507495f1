-- The import cursors of KPDC document lists: the highest document id taken
-- into account, one row per document type.
CREATE TABLE IF NOT EXISTS kpdc_sync_state (
    id           VARCHAR(32)  NOT NULL,
    endpoint     VARCHAR(64)  NOT NULL,
    last_doc_id  BIGINT       NOT NULL DEFAULT 0,
    created_at   BIGINT       NOT NULL DEFAULT 0,
    updated_at   BIGINT       NOT NULL DEFAULT 0,
    PRIMARY KEY (id),
    UNIQUE KEY uq_kpdc_sync_state_endpoint (endpoint)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4 COLLATE=utf8mb4_unicode_ci;
