-- Partner servers' certificate types, company certificates and client
-- certificates, each row under the federation it came from. Columns are in
-- the order the repositories read them by position.
CREATE TABLE IF NOT EXISTS shared_certificate_types (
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

CREATE TABLE IF NOT EXISTS shared_company_certificates (
    id               VARCHAR(32)  NOT NULL,
    cert_type_id     VARCHAR(32)  NOT NULL DEFAULT '',
    cert_number      VARCHAR(255) NOT NULL DEFAULT '',
    valid_from       BIGINT       NOT NULL DEFAULT 0,
    valid_to         BIGINT       NOT NULL DEFAULT 0,
    federation_id    VARCHAR(32)  NOT NULL DEFAULT '',
    federation_name  VARCHAR(255) NOT NULL DEFAULT '',
    created_at       BIGINT       NOT NULL DEFAULT 0,
    updated_at       BIGINT       NOT NULL DEFAULT 0,
    deleted_at       BIGINT       NOT NULL DEFAULT 0,
    PRIMARY KEY (id, federation_id)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4 COLLATE=utf8mb4_unicode_ci;

CREATE TABLE IF NOT EXISTS shared_client_certificates (
    id               VARCHAR(32)  NOT NULL,
    client_id        VARCHAR(32)  NOT NULL,
    cert_type_id     VARCHAR(32)  NOT NULL DEFAULT '',
    cert_number      VARCHAR(255) NOT NULL DEFAULT '',
    valid_from       BIGINT       NOT NULL DEFAULT 0,
    valid_to         BIGINT       NOT NULL DEFAULT 0,
    printable        BOOLEAN      NOT NULL DEFAULT FALSE,
    federation_id    VARCHAR(32)  NOT NULL DEFAULT '',
    federation_name  VARCHAR(255) NOT NULL DEFAULT '',
    created_at       BIGINT       NOT NULL DEFAULT 0,
    updated_at       BIGINT       NOT NULL DEFAULT 0,
    deleted_at       BIGINT       NOT NULL DEFAULT 0,
    PRIMARY KEY (id, federation_id),
    KEY idx_shared_client_certificates_client (client_id, deleted_at)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4 COLLATE=utf8mb4_unicode_ci;
