-- The rate lines of transporter contracts: each names one rate version.
-- Columns are in the order the repositories insert and read them by position.
CREATE TABLE IF NOT EXISTS transporter_contracts_details (
    id           VARCHAR(32) NOT NULL,
    contract_id  VARCHAR(32) NOT NULL,
    rate_id      VARCHAR(64) NOT NULL,
    created_at   BIGINT      NOT NULL DEFAULT 0,
    updated_at   BIGINT      NOT NULL DEFAULT 0,
    deleted_at   BIGINT      NOT NULL DEFAULT 0,
    PRIMARY KEY (id),
    KEY idx_transporter_contracts_details_contract (contract_id, deleted_at),
    KEY idx_transporter_contracts_details_rate (rate_id, deleted_at)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4 COLLATE=utf8mb4_unicode_ci;
