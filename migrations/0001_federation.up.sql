-- This server's federation identity, its known peers and the pull cursors.
CREATE TABLE IF NOT EXISTS federation_access_tokens (
    id          VARCHAR(32)  NOT NULL,
    token       VARCHAR(128) NOT NULL,
    revoked     BOOLEAN      NOT NULL DEFAULT FALSE,
    created_at  BIGINT       NOT NULL DEFAULT 0,
    updated_at  BIGINT       NOT NULL DEFAULT 0,
    deleted_at  BIGINT       NOT NULL DEFAULT 0,
    PRIMARY KEY (id),
    KEY idx_federation_access_tokens_live (deleted_at, revoked, created_at)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4 COLLATE=utf8mb4_unicode_ci;

CREATE TABLE IF NOT EXISTS federation_servers (
    id              VARCHAR(32)   NOT NULL,
    server_address  VARCHAR(1024) NOT NULL,
    token           VARCHAR(255)  NOT NULL,
    created_at      BIGINT        NOT NULL DEFAULT 0,
    updated_at      BIGINT        NOT NULL DEFAULT 0,
    deleted_at      BIGINT        NOT NULL DEFAULT 0,
    PRIMARY KEY (id)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4 COLLATE=utf8mb4_unicode_ci;

CREATE TABLE IF NOT EXISTS federation_sync_state (
    id              VARCHAR(32)  NOT NULL,
    server_id       VARCHAR(32)  NOT NULL,
    endpoint        VARCHAR(512) NOT NULL,
    last_synced_at  BIGINT       NOT NULL DEFAULT 0,
    created_at      BIGINT       NOT NULL DEFAULT 0,
    updated_at      BIGINT       NOT NULL DEFAULT 0,
    PRIMARY KEY (id),
    UNIQUE KEY uq_federation_sync_state (server_id, endpoint)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4 COLLATE=utf8mb4_unicode_ci;
