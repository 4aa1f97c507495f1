-- Trailers of transporter clients and the operators of forestry machines.
-- Columns are in the order the repositories insert and read them by position.
CREATE TABLE IF NOT EXISTS transporter_trailers (
    id             VARCHAR(32)  NOT NULL,
    client_id      VARCHAR(64)  NOT NULL,
    license_plate  VARCHAR(255) NOT NULL DEFAULT '',
    created_at     BIGINT       NOT NULL DEFAULT 0,
    updated_at     BIGINT       NOT NULL DEFAULT 0,
    deleted_at     BIGINT       NOT NULL DEFAULT 0,
    PRIMARY KEY (id),
    KEY idx_transporter_trailers_client (client_id, deleted_at)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4 COLLATE=utf8mb4_unicode_ci;

CREATE TABLE IF NOT EXISTS machinery_users (
    id            VARCHAR(32) NOT NULL,
    machinery_id  VARCHAR(64) NOT NULL,
    user_id       VARCHAR(64) NOT NULL,
    created_at    BIGINT      NOT NULL DEFAULT 0,
    updated_at    BIGINT      NOT NULL DEFAULT 0,
    deleted_at    BIGINT      NOT NULL DEFAULT 0,
    PRIMARY KEY (id),
    KEY idx_machinery_users_machine (machinery_id, deleted_at),
    KEY idx_machinery_users_user (user_id, deleted_at)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4 COLLATE=utf8mb4_unicode_ci;
