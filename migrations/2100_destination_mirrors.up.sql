-- The mirror of shared delivery places (this server's shared copies and the
-- places partners share), the certificates of destination clients, and the
-- mirrors of destination clients and their certificates. Mirror rows are
-- keyed by the id of the row they copy and the federation that owns it.
-- Columns are in the order the repositories insert and read them by position.
CREATE TABLE IF NOT EXISTS shared_destinations (
    id                   VARCHAR(64)  NOT NULL,
    name                 VARCHAR(255) NOT NULL DEFAULT '',
    address              VARCHAR(512) NOT NULL DEFAULT '',
    working_days         TEXT         NOT NULL,
    working_hours_start  VARCHAR(64)  NOT NULL DEFAULT '',
    working_hours_end    VARCHAR(64)  NOT NULL DEFAULT '',
    loading_hours_start  VARCHAR(64)  NOT NULL DEFAULT '',
    loading_hours_end    VARCHAR(64)  NOT NULL DEFAULT '',
    location             TEXT         NOT NULL,
    printables           TEXT         NOT NULL,
    access_road          BOOLEAN      NOT NULL DEFAULT FALSE,
    waypoints            MEDIUMTEXT   NOT NULL,
    kpdc                 BIGINT       NOT NULL DEFAULT 0,
    federation_id        VARCHAR(32)  NOT NULL DEFAULT '',
    federation_name      VARCHAR(255) NOT NULL DEFAULT '',
    created_at           BIGINT       NOT NULL DEFAULT 0,
    updated_at           BIGINT       NOT NULL DEFAULT 0,
    deleted_at           BIGINT       NOT NULL DEFAULT 0,
    PRIMARY KEY (id, federation_id),
    KEY idx_shared_destinations_federation (federation_id, updated_at)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4 COLLATE=utf8mb4_unicode_ci;

CREATE TABLE IF NOT EXISTS shared_destination_clients (
    id                   VARCHAR(32)  NOT NULL,
    destination_id       VARCHAR(64)  NOT NULL,
    client_id            VARCHAR(32)  NOT NULL,
    federation_id        VARCHAR(32)  NOT NULL DEFAULT '',
    federation_name      VARCHAR(255) NOT NULL DEFAULT '',
    department_id        VARCHAR(64)  NOT NULL DEFAULT '',
    notes                TEXT         NOT NULL,
    warehouse            BOOLEAN      NOT NULL DEFAULT FALSE,
    count_incoming_wood  BOOLEAN      NOT NULL DEFAULT FALSE,
    created_at           BIGINT       NOT NULL DEFAULT 0,
    updated_at           BIGINT       NOT NULL DEFAULT 0,
    deleted_at           BIGINT       NOT NULL DEFAULT 0,
    PRIMARY KEY (id, federation_id),
    KEY idx_shared_destination_clients_destination (destination_id, deleted_at),
    KEY idx_shared_destination_clients_federation (federation_id, updated_at)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4 COLLATE=utf8mb4_unicode_ci;

CREATE TABLE IF NOT EXISTS destination_certificates (
    id                     VARCHAR(32) NOT NULL,
    destination_client_id  VARCHAR(32) NOT NULL,
    cert_id                VARCHAR(64) NOT NULL DEFAULT '',
    cert_type_id           VARCHAR(64) NOT NULL DEFAULT '',
    created_at             BIGINT      NOT NULL DEFAULT 0,
    updated_at             BIGINT      NOT NULL DEFAULT 0,
    deleted_at             BIGINT      NOT NULL DEFAULT 0,
    PRIMARY KEY (id),
    KEY idx_destination_certificates_client (destination_client_id, cert_id)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4 COLLATE=utf8mb4_unicode_ci;

CREATE TABLE IF NOT EXISTS shared_destination_certificates (
    id                     VARCHAR(32)  NOT NULL,
    destination_client_id  VARCHAR(32)  NOT NULL,
    cert_id                VARCHAR(64)  NOT NULL DEFAULT '',
    cert_type_id           VARCHAR(64)  NOT NULL DEFAULT '',
    federation_id          VARCHAR(32)  NOT NULL DEFAULT '',
    federation_name        VARCHAR(255) NOT NULL DEFAULT '',
    created_at             BIGINT       NOT NULL DEFAULT 0,
    updated_at             BIGINT       NOT NULL DEFAULT 0,
    deleted_at             BIGINT       NOT NULL DEFAULT 0,
    PRIMARY KEY (id, federation_id),
    KEY idx_shared_destination_certificates_client (destination_client_id, deleted_at)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4 COLLATE=utf8mb4_unicode_ci;
