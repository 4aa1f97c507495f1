-- Clients (business partners) and the partner types they play. Columns are
-- in the order the repositories insert and read them by position.
CREATE TABLE IF NOT EXISTS clients (
    id               VARCHAR(32)  NOT NULL,
    company_form_id  VARCHAR(64)  NOT NULL DEFAULT '',
    vat_nr           VARCHAR(255) NOT NULL DEFAULT '',
    name             VARCHAR(255) NOT NULL DEFAULT '',
    line1            VARCHAR(255) NOT NULL DEFAULT '',
    line2            VARCHAR(255) NOT NULL DEFAULT '',
    city             VARCHAR(255) NOT NULL DEFAULT '',
    zip_code         VARCHAR(255) NOT NULL DEFAULT '',
    county           VARCHAR(255) NOT NULL DEFAULT '',
    country          VARCHAR(255) NOT NULL DEFAULT '',
    phone            VARCHAR(255) NOT NULL DEFAULT '',
    email            VARCHAR(255) NOT NULL DEFAULT '',
    bank_id          VARCHAR(255) NOT NULL DEFAULT '',
    account          VARCHAR(255) NOT NULL DEFAULT '',
    reg_no           VARCHAR(255) NOT NULL DEFAULT '',
    e_invoice        BOOLEAN      NOT NULL DEFAULT FALSE,
    global_id        VARCHAR(255) NOT NULL DEFAULT '',
    shared           BOOLEAN      NOT NULL DEFAULT FALSE,
    created_at       BIGINT       NOT NULL DEFAULT 0,
    updated_at       BIGINT       NOT NULL DEFAULT 0,
    deleted_at       BIGINT       NOT NULL DEFAULT 0,
    PRIMARY KEY (id),
    KEY idx_clients_name (name, deleted_at),
    KEY idx_clients_reg_no (reg_no, deleted_at),
    KEY idx_clients_global_id (global_id, deleted_at)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4 COLLATE=utf8mb4_unicode_ci;

-- One row per client and partner type (1 forestry, 2 transporters,
-- 3 suppliers, 4 consumers); a type is taken away by soft deletion.
CREATE TABLE IF NOT EXISTS partner_type (
    id          VARCHAR(32) NOT NULL,
    type        INT         NOT NULL,
    client_id   VARCHAR(32) NOT NULL,
    created_at  BIGINT      NOT NULL DEFAULT 0,
    updated_at  BIGINT      NOT NULL DEFAULT 0,
    deleted_at  BIGINT      NOT NULL DEFAULT 0,
    PRIMARY KEY (id),
    KEY idx_partner_type_type (type, deleted_at),
    KEY idx_partner_type_client (client_id)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4 COLLATE=utf8mb4_unicode_ci;
