-- The loads of truck routes and their assortment lines, with the mirror
-- tables that hold this server's copies and the peers' rows. Columns are in
-- the order the statements insert and read them by position. A cargo loaded
-- at a warehouse reads "warehouse" as its logyard, and its lines read
-- "warehouse" as their specification. Volumes of -1 are not set yet.
CREATE TABLE IF NOT EXISTS route_cargo (
    id                   VARCHAR(32)  NOT NULL,
    route_id             VARCHAR(32)  NOT NULL,
    logyard_id           VARCHAR(32)  NOT NULL DEFAULT '',
    warehouse_id         VARCHAR(64)  NOT NULL DEFAULT '',
    destination_id       VARCHAR(64)  NOT NULL DEFAULT '',
    consumer_id          VARCHAR(64)  NOT NULL DEFAULT '',
    warehouse_client_id  VARCHAR(64)  NOT NULL DEFAULT '',
    invoice_nr           VARCHAR(64)  NOT NULL DEFAULT '',
    parent_invoice       VARCHAR(64)  NOT NULL DEFAULT '',
    date                 BIGINT       NOT NULL DEFAULT 0,
    fotoweb              BOOLEAN      NOT NULL DEFAULT FALSE,
    created_at           BIGINT       NOT NULL DEFAULT 0,
    updated_at           BIGINT       NOT NULL DEFAULT 0,
    deleted_at           BIGINT       NOT NULL DEFAULT 0,
    PRIMARY KEY (id),
    KEY idx_route_cargo_route (route_id, deleted_at),
    KEY idx_route_cargo_logyard (logyard_id, deleted_at),
    KEY idx_route_cargo_invoice (invoice_nr)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4 COLLATE=utf8mb4_unicode_ci;

CREATE TABLE IF NOT EXISTS route_cargo_assortments (
    id                VARCHAR(32)  NOT NULL,
    cargo_id          VARCHAR(32)  NOT NULL,
    specification_id  VARCHAR(32)  NOT NULL DEFAULT '',
    attribute_id      VARCHAR(32)  NOT NULL DEFAULT '',
    amount            DOUBLE       NOT NULL DEFAULT 0,
    amount_loaded     DOUBLE       NOT NULL DEFAULT -1,
    amount_accepted   DOUBLE       NOT NULL DEFAULT -1,
    price             DOUBLE       NOT NULL DEFAULT 0,
    created_at        BIGINT       NOT NULL DEFAULT 0,
    updated_at        BIGINT       NOT NULL DEFAULT 0,
    deleted_at        BIGINT       NOT NULL DEFAULT 0,
    PRIMARY KEY (id),
    KEY idx_route_cargo_assortments_cargo (cargo_id, deleted_at),
    KEY idx_route_cargo_assortments_specification (specification_id)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4 COLLATE=utf8mb4_unicode_ci;

CREATE TABLE IF NOT EXISTS shared_route_cargo (
    id                   VARCHAR(32)  NOT NULL,
    route_id             VARCHAR(32)  NOT NULL,
    logyard_id           VARCHAR(32)  NOT NULL DEFAULT '',
    warehouse_id         VARCHAR(64)  NOT NULL DEFAULT '',
    destination_id       VARCHAR(64)  NOT NULL DEFAULT '',
    consumer_id          VARCHAR(64)  NOT NULL DEFAULT '',
    warehouse_client_id  VARCHAR(64)  NOT NULL DEFAULT '',
    invoice_nr           VARCHAR(64)  NOT NULL DEFAULT '',
    parent_invoice       VARCHAR(64)  NOT NULL DEFAULT '',
    date                 BIGINT       NOT NULL DEFAULT 0,
    fotoweb              BOOLEAN      NOT NULL DEFAULT FALSE,
    federation_id        VARCHAR(32)  NOT NULL DEFAULT '',
    federation_name      VARCHAR(255) NOT NULL DEFAULT '',
    created_at           BIGINT       NOT NULL DEFAULT 0,
    updated_at           BIGINT       NOT NULL DEFAULT 0,
    deleted_at           BIGINT       NOT NULL DEFAULT 0,
    PRIMARY KEY (id, federation_id),
    KEY idx_shared_route_cargo_route (route_id, federation_id),
    KEY idx_shared_route_cargo_logyard (logyard_id, deleted_at),
    KEY idx_shared_route_cargo_changed (federation_id, updated_at)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4 COLLATE=utf8mb4_unicode_ci;

CREATE TABLE IF NOT EXISTS shared_route_cargo_assortments (
    id                VARCHAR(32)  NOT NULL,
    cargo_id          VARCHAR(32)  NOT NULL,
    specification_id  VARCHAR(32)  NOT NULL DEFAULT '',
    attribute_id      VARCHAR(32)  NOT NULL DEFAULT '',
    amount            DOUBLE       NOT NULL DEFAULT 0,
    amount_loaded     DOUBLE       NOT NULL DEFAULT -1,
    amount_accepted   DOUBLE       NOT NULL DEFAULT -1,
    price             DOUBLE       NOT NULL DEFAULT 0,
    federation_id     VARCHAR(32)  NOT NULL DEFAULT '',
    federation_name   VARCHAR(255) NOT NULL DEFAULT '',
    created_at        BIGINT       NOT NULL DEFAULT 0,
    updated_at        BIGINT       NOT NULL DEFAULT 0,
    deleted_at        BIGINT       NOT NULL DEFAULT 0,
    PRIMARY KEY (id, federation_id),
    KEY idx_shared_route_cargo_assortments_cargo (cargo_id, deleted_at),
    KEY idx_shared_route_cargo_assortments_changed (federation_id, updated_at)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4 COLLATE=utf8mb4_unicode_ci;
