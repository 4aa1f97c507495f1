-- Stored notifications and the metadata of uploaded documents.
CREATE TABLE IF NOT EXISTS notifications (
    id                 VARCHAR(32)   NOT NULL,
    sender             VARCHAR(64)   NOT NULL,
    message            TEXT          NOT NULL,
    receiver           VARCHAR(64)   NOT NULL,
    app                VARCHAR(255)  NOT NULL DEFAULT '',
    notification_type  VARCHAR(255)  NOT NULL DEFAULT '',
    item_id            VARCHAR(255)  NOT NULL DEFAULT '',
    is_read            BOOLEAN       NOT NULL DEFAULT FALSE,
    is_sent            BOOLEAN       NOT NULL DEFAULT FALSE,
    created            BIGINT        NOT NULL DEFAULT 0,
    PRIMARY KEY (id),
    KEY idx_notifications_receiver (receiver, created)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4 COLLATE=utf8mb4_unicode_ci;

CREATE TABLE IF NOT EXISTS file_cache (
    id           VARCHAR(32)   NOT NULL,
    owner        VARCHAR(64)   NOT NULL,
    path         VARCHAR(1024) NOT NULL,
    name         VARCHAR(255)  NOT NULL,
    displayname  VARCHAR(1024) NOT NULL DEFAULT '',
    size         BIGINT        NOT NULL DEFAULT 0,
    type         VARCHAR(16)   NOT NULL,
    created_at   BIGINT        NOT NULL DEFAULT 0,
    updated_at   BIGINT        NOT NULL DEFAULT 0,
    deleted_at   BIGINT        NOT NULL DEFAULT 0,
    PRIMARY KEY (id),
    KEY idx_file_cache_owner (owner)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4 COLLATE=utf8mb4_unicode_ci;
