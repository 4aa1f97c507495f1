-- The logger clients of sources and the timber specifications of sources,
-- with the specifications published to or received from peer servers.
-- Columns are in the order the repositories insert and read them by position.
CREATE TABLE IF NOT EXISTS source_loggers (
    id          VARCHAR(32) NOT NULL,
    source_id   VARCHAR(64) NOT NULL,
    client_id   VARCHAR(32) NOT NULL,
    created_at  BIGINT      NOT NULL DEFAULT 0,
    updated_at  BIGINT      NOT NULL DEFAULT 0,
    deleted_at  BIGINT      NOT NULL DEFAULT 0,
    PRIMARY KEY (id),
    KEY idx_source_loggers_source (source_id, deleted_at),
    KEY idx_source_loggers_client (client_id, deleted_at)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4 COLLATE=utf8mb4_unicode_ci;

CREATE TABLE IF NOT EXISTS source_specifications (
    id             VARCHAR(32) NOT NULL,
    source_id      VARCHAR(64) NOT NULL,
    attributes_id  VARCHAR(32) NOT NULL DEFAULT '',
    description    TEXT        NOT NULL,
    created_at     BIGINT      NOT NULL DEFAULT 0,
    updated_at     BIGINT      NOT NULL DEFAULT 0,
    deleted_at     BIGINT      NOT NULL DEFAULT 0,
    PRIMARY KEY (id),
    KEY idx_source_specifications_source (source_id, deleted_at),
    KEY idx_source_specifications_attribute (attributes_id)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4 COLLATE=utf8mb4_unicode_ci;

CREATE TABLE IF NOT EXISTS shared_source_specifications (
    id               VARCHAR(32)  NOT NULL,
    source_id        VARCHAR(64)  NOT NULL,
    attributes_id    VARCHAR(32)  NOT NULL DEFAULT '',
    description      TEXT         NOT NULL,
    federation_id    VARCHAR(32)  NOT NULL DEFAULT '',
    federation_name  VARCHAR(255) NOT NULL DEFAULT '',
    created_at       BIGINT       NOT NULL DEFAULT 0,
    updated_at       BIGINT       NOT NULL DEFAULT 0,
    deleted_at       BIGINT       NOT NULL DEFAULT 0,
    PRIMARY KEY (id, federation_id),
    KEY idx_shared_source_specifications_source (source_id)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4 COLLATE=utf8mb4_unicode_ci;
