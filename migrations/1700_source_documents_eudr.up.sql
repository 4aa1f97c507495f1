-- Documents attached to sources (deleted outright), and the EUDR reference
-- numbers of sources with their links to felling licences and permits.
-- Columns are in the order the repositories insert and read them.
CREATE TABLE IF NOT EXISTS source_documents (
    id          VARCHAR(32)  NOT NULL,
    source_id   VARCHAR(64)  NOT NULL,
    name        VARCHAR(512) NOT NULL DEFAULT '',
    type        VARCHAR(255) NOT NULL DEFAULT '',
    file_id     VARCHAR(64)  NOT NULL DEFAULT '',
    created_at  BIGINT       NOT NULL DEFAULT 0,
    updated_at  BIGINT       NOT NULL DEFAULT 0,
    deleted_at  BIGINT       NOT NULL DEFAULT 0,
    PRIMARY KEY (id),
    KEY idx_source_documents_source (source_id)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4 COLLATE=utf8mb4_unicode_ci;

CREATE TABLE IF NOT EXISTS source_eudr_codes (
    id           VARCHAR(32)  NOT NULL,
    source_id    VARCHAR(64)  NOT NULL,
    eudr_nr      VARCHAR(255) NOT NULL DEFAULT '',
    eudr_amount  DOUBLE       NOT NULL DEFAULT 0,
    created_at   BIGINT       NOT NULL DEFAULT 0,
    updated_at   BIGINT       NOT NULL DEFAULT 0,
    deleted_at   BIGINT       NOT NULL DEFAULT 0,
    PRIMARY KEY (id),
    KEY idx_source_eudr_codes_source (source_id, deleted_at)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4 COLLATE=utf8mb4_unicode_ci;

-- A link names one licence or one permit; the other column is NULL.
CREATE TABLE IF NOT EXISTS eudr_code_relation (
    id            VARCHAR(32) NOT NULL,
    eudr_code_id  VARCHAR(32) NOT NULL,
    license_id    VARCHAR(32) NULL,
    permit_id     VARCHAR(32) NULL,
    created_at    BIGINT      NOT NULL DEFAULT 0,
    updated_at    BIGINT      NOT NULL DEFAULT 0,
    deleted_at    BIGINT      NOT NULL DEFAULT 0,
    PRIMARY KEY (id),
    KEY idx_eudr_code_relation_code (eudr_code_id, deleted_at),
    KEY idx_eudr_code_relation_license (license_id, deleted_at),
    KEY idx_eudr_code_relation_permit (permit_id, deleted_at)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4 COLLATE=utf8mb4_unicode_ci;
