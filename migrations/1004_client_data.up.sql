-- Trucks of transporter clients and the machines of forestry clients.
-- Columns are in the order the repositories insert and read them by position.
CREATE TABLE IF NOT EXISTS transporter_cars (
    id             VARCHAR(32)  NOT NULL,
    client_id      VARCHAR(32)  NOT NULL,
    license_plate  VARCHAR(255) NOT NULL DEFAULT '',
    weight         BIGINT       NOT NULL DEFAULT 0,
    crane          BOOLEAN      NOT NULL DEFAULT FALSE,
    kpdc_id        BIGINT       NOT NULL DEFAULT 0,
    created_at     BIGINT       NOT NULL DEFAULT 0,
    updated_at     BIGINT       NOT NULL DEFAULT 0,
    deleted_at     BIGINT       NOT NULL DEFAULT 0,
    PRIMARY KEY (id),
    KEY idx_transporter_cars_client (client_id, deleted_at)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4 COLLATE=utf8mb4_unicode_ci;

CREATE TABLE IF NOT EXISTS forestry_machinery (
    id             VARCHAR(32)  NOT NULL,
    client_id      VARCHAR(32)  NOT NULL,
    license_plate  VARCHAR(255) NOT NULL DEFAULT '',
    model          VARCHAR(255) NOT NULL DEFAULT '',
    type           VARCHAR(64)  NOT NULL DEFAULT '',
    available      BOOLEAN      NOT NULL DEFAULT TRUE,
    created_at     BIGINT       NOT NULL DEFAULT 0,
    updated_at     BIGINT       NOT NULL DEFAULT 0,
    deleted_at     BIGINT       NOT NULL DEFAULT 0,
    PRIMARY KEY (id),
    KEY idx_forestry_machinery_client (client_id, type, deleted_at)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4 COLLATE=utf8mb4_unicode_ci;
