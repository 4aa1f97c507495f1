-- Company forms and banks with the copies received from peer servers, and
-- the payment methods of sources. Columns are in the order the repositories
-- insert and read them by position.
CREATE TABLE IF NOT EXISTS company_forms (
    id          VARCHAR(32)  NOT NULL,
    name        VARCHAR(255) NOT NULL DEFAULT '',
    created_at  BIGINT       NOT NULL DEFAULT 0,
    updated_at  BIGINT       NOT NULL DEFAULT 0,
    deleted_at  BIGINT       NOT NULL DEFAULT 0,
    PRIMARY KEY (id)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4 COLLATE=utf8mb4_unicode_ci;

CREATE TABLE IF NOT EXISTS shared_company_forms (
    id               VARCHAR(32)  NOT NULL,
    name             VARCHAR(255) NOT NULL DEFAULT '',
    federation_id    VARCHAR(32)  NOT NULL DEFAULT '',
    federation_name  VARCHAR(255) NOT NULL DEFAULT '',
    created_at       BIGINT       NOT NULL DEFAULT 0,
    updated_at       BIGINT       NOT NULL DEFAULT 0,
    deleted_at       BIGINT       NOT NULL DEFAULT 0,
    PRIMARY KEY (id, federation_id)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4 COLLATE=utf8mb4_unicode_ci;

CREATE TABLE IF NOT EXISTS banks (
    id          VARCHAR(32)  NOT NULL,
    name        VARCHAR(255) NOT NULL DEFAULT '',
    code        VARCHAR(255) NOT NULL DEFAULT '',
    created_at  BIGINT       NOT NULL DEFAULT 0,
    updated_at  BIGINT       NOT NULL DEFAULT 0,
    deleted_at  BIGINT       NOT NULL DEFAULT 0,
    PRIMARY KEY (id)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4 COLLATE=utf8mb4_unicode_ci;

CREATE TABLE IF NOT EXISTS shared_banks (
    id               VARCHAR(32)  NOT NULL,
    name             VARCHAR(255) NOT NULL DEFAULT '',
    code             VARCHAR(255) NOT NULL DEFAULT '',
    federation_id    VARCHAR(32)  NOT NULL DEFAULT '',
    federation_name  VARCHAR(255) NOT NULL DEFAULT '',
    created_at       BIGINT       NOT NULL DEFAULT 0,
    updated_at       BIGINT       NOT NULL DEFAULT 0,
    deleted_at       BIGINT       NOT NULL DEFAULT 0,
    PRIMARY KEY (id, federation_id)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4 COLLATE=utf8mb4_unicode_ci;

CREATE TABLE IF NOT EXISTS source_payment_methods (
    id          VARCHAR(32)  NOT NULL,
    name        VARCHAR(255) NOT NULL DEFAULT '',
    created_at  BIGINT       NOT NULL DEFAULT 0,
    updated_at  BIGINT       NOT NULL DEFAULT 0,
    deleted_at  BIGINT       NOT NULL DEFAULT 0,
    PRIMARY KEY (id)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4 COLLATE=utf8mb4_unicode_ci;

