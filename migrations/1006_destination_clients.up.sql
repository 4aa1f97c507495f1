-- The clients attached to destinations (a destination client with
-- `warehouse` set keeps stock there). Columns are in the order the
-- repositories insert and read them by position.
CREATE TABLE IF NOT EXISTS destination_clients (
    id                   VARCHAR(32) NOT NULL,
    destination_id       VARCHAR(64) NOT NULL,
    client_id            VARCHAR(32) NOT NULL,
    department_id        VARCHAR(64) NOT NULL DEFAULT '',
    notes                TEXT        NOT NULL,
    warehouse            BOOLEAN     NOT NULL DEFAULT FALSE,
    count_incoming_wood  BOOLEAN     NOT NULL DEFAULT FALSE,
    created_at           BIGINT      NOT NULL DEFAULT 0,
    updated_at           BIGINT      NOT NULL DEFAULT 0,
    deleted_at           BIGINT      NOT NULL DEFAULT 0,
    PRIMARY KEY (id),
    KEY idx_destination_clients_destination (destination_id, deleted_at),
    KEY idx_destination_clients_client (client_id, deleted_at)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4 COLLATE=utf8mb4_unicode_ci;
