-- Incoming invoices of a client's warehouse stock, their lines, their links
-- to the client's certificates, and the felling permits and licences filed
-- with them. Columns are in the order the statements insert and read them
-- by position. Line amounts and prices are kept as the text that was typed.
CREATE TABLE IF NOT EXISTS warehouse_invoices (
    id            VARCHAR(32)  NOT NULL,
    warehouse_id  VARCHAR(64)  NOT NULL DEFAULT '',
    client_id     VARCHAR(64)  NOT NULL DEFAULT '',
    invoice_nr    VARCHAR(255) NOT NULL DEFAULT '',
    incoming      BOOLEAN      NOT NULL DEFAULT TRUE,
    date          BIGINT       NOT NULL DEFAULT 0,
    seller_id     VARCHAR(255) NOT NULL DEFAULT '',
    created_at    BIGINT       NOT NULL DEFAULT 0,
    updated_at    BIGINT       NOT NULL DEFAULT 0,
    deleted_at    BIGINT       NOT NULL DEFAULT 0,
    PRIMARY KEY (id),
    KEY idx_warehouse_invoices_pair (warehouse_id, client_id, deleted_at)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4 COLLATE=utf8mb4_unicode_ci;

CREATE TABLE IF NOT EXISTS warehouse_forwards (
    id                    VARCHAR(32)  NOT NULL,
    warehouse_id          VARCHAR(64)  NOT NULL DEFAULT '',
    client_id             VARCHAR(64)  NOT NULL DEFAULT '',
    warehouse_invoice_id  VARCHAR(64)  NOT NULL DEFAULT '',
    attribute_id          VARCHAR(64)  NOT NULL DEFAULT '',
    amount                VARCHAR(64)  NOT NULL DEFAULT '',
    price                 VARCHAR(64)  NOT NULL DEFAULT '',
    notes                 TEXT         NOT NULL,
    created_by            VARCHAR(64)  NOT NULL DEFAULT '',
    route_cargo_id        VARCHAR(64)  NOT NULL DEFAULT '',
    created_at            BIGINT       NOT NULL DEFAULT 0,
    updated_at            BIGINT       NOT NULL DEFAULT 0,
    deleted_at            BIGINT       NOT NULL DEFAULT 0,
    PRIMARY KEY (id),
    KEY idx_warehouse_forwards_invoice (warehouse_invoice_id, deleted_at)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4 COLLATE=utf8mb4_unicode_ci;

CREATE TABLE IF NOT EXISTS warehouse_invoice_certificates (
    id                    VARCHAR(32)  NOT NULL,
    warehouse_invoice_id  VARCHAR(64)  NOT NULL DEFAULT '',
    cert_id               VARCHAR(64)  NOT NULL DEFAULT '',
    created_at            BIGINT       NOT NULL DEFAULT 0,
    updated_at            BIGINT       NOT NULL DEFAULT 0,
    deleted_at            BIGINT       NOT NULL DEFAULT 0,
    PRIMARY KEY (id),
    KEY idx_warehouse_invoice_certificates_invoice (warehouse_invoice_id, deleted_at)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4 COLLATE=utf8mb4_unicode_ci;

CREATE TABLE IF NOT EXISTS warehouse_permits (
    id                    VARCHAR(32)  NOT NULL,
    warehouse_id          VARCHAR(64)  NOT NULL DEFAULT '',
    client_id             VARCHAR(64)  NOT NULL DEFAULT '',
    warehouse_invoice_id  VARCHAR(64)  NOT NULL DEFAULT '',
    permit_nr             VARCHAR(255) NOT NULL DEFAULT '',
    county                VARCHAR(255) NOT NULL DEFAULT '',
    parish                VARCHAR(255) NOT NULL DEFAULT '',
    cadastre_nr           VARCHAR(255) NOT NULL DEFAULT '',
    property              VARCHAR(255) NOT NULL DEFAULT '',
    date_from             BIGINT       NOT NULL DEFAULT 0,
    date_to               BIGINT       NOT NULL DEFAULT 0,
    file_id               VARCHAR(64)  NOT NULL DEFAULT '',
    created_at            BIGINT       NOT NULL DEFAULT 0,
    updated_at            BIGINT       NOT NULL DEFAULT 0,
    deleted_at            BIGINT       NOT NULL DEFAULT 0,
    PRIMARY KEY (id),
    KEY idx_warehouse_permits_invoice (warehouse_invoice_id, deleted_at)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4 COLLATE=utf8mb4_unicode_ci;

CREATE TABLE IF NOT EXISTS warehouse_licenses (
    id                    VARCHAR(32)  NOT NULL,
    warehouse_id          VARCHAR(64)  NOT NULL DEFAULT '',
    client_id             VARCHAR(64)  NOT NULL DEFAULT '',
    warehouse_invoice_id  VARCHAR(64)  NOT NULL DEFAULT '',
    license_nr            VARCHAR(255) NOT NULL DEFAULT '',
    forestry              VARCHAR(255) NOT NULL DEFAULT '',
    forestry_department   VARCHAR(255) NOT NULL DEFAULT '',
    cadastres             LONGTEXT     NOT NULL,
    date_from             BIGINT       NOT NULL DEFAULT 0,
    date_to               BIGINT       NOT NULL DEFAULT 0,
    file_id               VARCHAR(64)  NOT NULL DEFAULT '',
    created_at            BIGINT       NOT NULL DEFAULT 0,
    updated_at            BIGINT       NOT NULL DEFAULT 0,
    deleted_at            BIGINT       NOT NULL DEFAULT 0,
    PRIMARY KEY (id),
    KEY idx_warehouse_licenses_invoice (warehouse_invoice_id, deleted_at)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4 COLLATE=utf8mb4_unicode_ci;
