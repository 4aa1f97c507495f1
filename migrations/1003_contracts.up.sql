-- Consumer and transporter contracts of clients. Columns are in the order
-- the repositories insert and read them by position.
CREATE TABLE IF NOT EXISTS consumer_contracts (
    id           VARCHAR(32)  NOT NULL,
    client_id    VARCHAR(32)  NOT NULL,
    contract_nr  VARCHAR(255) NOT NULL DEFAULT '',
    date_from    BIGINT       NOT NULL DEFAULT 0,
    date_to      BIGINT       NOT NULL DEFAULT 0,
    created_at   BIGINT       NOT NULL DEFAULT 0,
    updated_at   BIGINT       NOT NULL DEFAULT 0,
    deleted_at   BIGINT       NOT NULL DEFAULT 0,
    PRIMARY KEY (id),
    KEY idx_consumer_contracts_client (client_id, deleted_at)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4 COLLATE=utf8mb4_unicode_ci;

CREATE TABLE IF NOT EXISTS transporter_contracts (
    id           VARCHAR(32)  NOT NULL,
    client_id    VARCHAR(32)  NOT NULL,
    contract_nr  VARCHAR(255) NOT NULL DEFAULT '',
    date_from    BIGINT       NOT NULL DEFAULT 0,
    date_to      BIGINT       NOT NULL DEFAULT 0,
    created_at   BIGINT       NOT NULL DEFAULT 0,
    updated_at   BIGINT       NOT NULL DEFAULT 0,
    deleted_at   BIGINT       NOT NULL DEFAULT 0,
    PRIMARY KEY (id),
    KEY idx_transporter_contracts_client (client_id, deleted_at)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4 COLLATE=utf8mb4_unicode_ci;
