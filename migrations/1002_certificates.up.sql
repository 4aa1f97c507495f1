-- Certificate types, the company's certificates, clients' certificates and
-- the links pairing a company certificate with its client certificate of
-- the company itself. Columns are in the order the repositories insert and
-- read them by position.
CREATE TABLE IF NOT EXISTS certificate_types (
    id          VARCHAR(32)  NOT NULL,
    name        VARCHAR(255) NOT NULL DEFAULT '',
    code        VARCHAR(255) NOT NULL DEFAULT '',
    created_at  BIGINT       NOT NULL DEFAULT 0,
    updated_at  BIGINT       NOT NULL DEFAULT 0,
    deleted_at  BIGINT       NOT NULL DEFAULT 0,
    PRIMARY KEY (id)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4 COLLATE=utf8mb4_unicode_ci;

CREATE TABLE IF NOT EXISTS company_certificates (
    id            VARCHAR(32)  NOT NULL,
    cert_type_id  VARCHAR(32)  NOT NULL DEFAULT '',
    cert_number   VARCHAR(255) NOT NULL DEFAULT '',
    valid_from    BIGINT       NOT NULL DEFAULT 0,
    valid_to      BIGINT       NOT NULL DEFAULT 0,
    created_at    BIGINT       NOT NULL DEFAULT 0,
    updated_at    BIGINT       NOT NULL DEFAULT 0,
    deleted_at    BIGINT       NOT NULL DEFAULT 0,
    PRIMARY KEY (id),
    KEY idx_company_certificates_type (cert_type_id, deleted_at)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4 COLLATE=utf8mb4_unicode_ci;

CREATE TABLE IF NOT EXISTS client_certificates (
    id            VARCHAR(32)  NOT NULL,
    client_id     VARCHAR(32)  NOT NULL,
    cert_type_id  VARCHAR(32)  NOT NULL DEFAULT '',
    cert_number   VARCHAR(255) NOT NULL DEFAULT '',
    valid_from    BIGINT       NOT NULL DEFAULT 0,
    valid_to      BIGINT       NOT NULL DEFAULT 0,
    printable     BOOLEAN      NOT NULL DEFAULT FALSE,
    created_at    BIGINT       NOT NULL DEFAULT 0,
    updated_at    BIGINT       NOT NULL DEFAULT 0,
    deleted_at    BIGINT       NOT NULL DEFAULT 0,
    PRIMARY KEY (id),
    KEY idx_client_certificates_client (client_id, deleted_at),
    KEY idx_client_certificates_type (cert_type_id)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4 COLLATE=utf8mb4_unicode_ci;

CREATE TABLE IF NOT EXISTS clients_company_certificates (
    id               VARCHAR(32) NOT NULL,
    client_cert_id   VARCHAR(32) NOT NULL DEFAULT '',
    company_cert_id  VARCHAR(32) NOT NULL DEFAULT '',
    created_at       BIGINT      NOT NULL DEFAULT 0,
    updated_at       BIGINT      NOT NULL DEFAULT 0,
    deleted_at       BIGINT      NOT NULL DEFAULT 0,
    PRIMARY KEY (id),
    KEY idx_clients_company_certificates_client (client_cert_id, deleted_at),
    KEY idx_clients_company_certificates_company (company_cert_id, deleted_at)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4 COLLATE=utf8mb4_unicode_ci;
