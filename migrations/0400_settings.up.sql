-- The own company's details (at most one row), per-user and company-wide
-- preferences, and the shared-client mirror rows.
CREATE TABLE IF NOT EXISTS company (
    id          VARCHAR(32)  NOT NULL,
    name        VARCHAR(255) NOT NULL DEFAULT '',
    vat_nr      VARCHAR(255) NOT NULL DEFAULT '',
    city        VARCHAR(255) NOT NULL DEFAULT '',
    zip_code    VARCHAR(255) NOT NULL DEFAULT '',
    county      VARCHAR(255) NOT NULL DEFAULT '',
    country     VARCHAR(255) NOT NULL DEFAULT '',
    line1       VARCHAR(255) NOT NULL DEFAULT '',
    line2       VARCHAR(255) NOT NULL DEFAULT '',
    bank_id     VARCHAR(255) NOT NULL DEFAULT '',
    account     VARCHAR(255) NOT NULL DEFAULT '',
    e_invoice   BOOLEAN      NOT NULL DEFAULT FALSE,
    global_id   VARCHAR(255) NOT NULL DEFAULT '',
    phone       VARCHAR(255) NOT NULL DEFAULT '',
    email       VARCHAR(255) NOT NULL DEFAULT '',
    created_at  BIGINT       NOT NULL DEFAULT 0,
    updated_at  BIGINT       NOT NULL DEFAULT 0,
    PRIMARY KEY (id)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4 COLLATE=utf8mb4_unicode_ci;

CREATE TABLE IF NOT EXISTS preferences (
    user_id   VARCHAR(64)  NOT NULL,
    category  VARCHAR(64)  NOT NULL,
    name      VARCHAR(255) NOT NULL,
    value     TEXT         NOT NULL,
    UNIQUE KEY uq_preferences (user_id, category, name)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4 COLLATE=utf8mb4_unicode_ci;

CREATE TABLE IF NOT EXISTS shared_clients (
    id               VARCHAR(32)  NOT NULL,
    company_form_id  VARCHAR(32)  NOT NULL DEFAULT '',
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
    federation_id    VARCHAR(32)  NOT NULL DEFAULT '',
    federation_name  VARCHAR(255) NOT NULL DEFAULT '',
    created_at       BIGINT       NOT NULL DEFAULT 0,
    updated_at       BIGINT       NOT NULL DEFAULT 0,
    deleted_at       BIGINT       NOT NULL DEFAULT 0,
    PRIMARY KEY (id, federation_id),
    KEY idx_shared_clients_federation (federation_id, updated_at)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4 COLLATE=utf8mb4_unicode_ci;
