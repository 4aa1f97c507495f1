-- EUDR reference numbers booked on warehouse invoices, one row per invoice,
-- and the mirror of the peers' rows. Among the live rows of one warehouse
-- and client at most one has is_active = 1. Columns are in the order the
-- statements name them.
CREATE TABLE IF NOT EXISTS warehouse_eudr_codes (
    id                    VARCHAR(32)  NOT NULL,
    warehouse_id          VARCHAR(64)  NOT NULL DEFAULT '',
    client_id             VARCHAR(64)  NOT NULL DEFAULT '',
    warehouse_invoice_id  VARCHAR(64)  NOT NULL DEFAULT '',
    eudr_nr               VARCHAR(255) NOT NULL DEFAULT '',
    eudr_amount           DOUBLE       NOT NULL DEFAULT 0,
    is_active             TINYINT      NOT NULL DEFAULT 0,
    created_at            BIGINT       NOT NULL DEFAULT 0,
    updated_at            BIGINT       NOT NULL DEFAULT 0,
    deleted_at            BIGINT       NOT NULL DEFAULT 0,
    PRIMARY KEY (id),
    KEY idx_warehouse_eudr_codes_pair (warehouse_id, client_id, deleted_at),
    KEY idx_warehouse_eudr_codes_invoice (warehouse_invoice_id, deleted_at)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4 COLLATE=utf8mb4_unicode_ci;

CREATE TABLE IF NOT EXISTS shared_warehouse_eudr_codes (
    id                    VARCHAR(32)  NOT NULL,
    warehouse_id          VARCHAR(64)  NOT NULL DEFAULT '',
    client_id             VARCHAR(64)  NOT NULL DEFAULT '',
    warehouse_invoice_id  VARCHAR(64)  NOT NULL DEFAULT '',
    eudr_nr               VARCHAR(255) NOT NULL DEFAULT '',
    eudr_amount           DOUBLE       NOT NULL DEFAULT 0,
    is_active             TINYINT      NULL,
    federation_id         VARCHAR(32)  NOT NULL DEFAULT '',
    federation_name       VARCHAR(255) NOT NULL DEFAULT '',
    created_at            BIGINT       NOT NULL DEFAULT 0,
    updated_at            BIGINT       NOT NULL DEFAULT 0,
    deleted_at            BIGINT       NOT NULL DEFAULT 0,
    PRIMARY KEY (id, federation_id),
    KEY idx_shared_warehouse_eudr_codes_pair (warehouse_id, client_id, deleted_at)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4 COLLATE=utf8mb4_unicode_ci;
