-- Lines of consumer contracts, and the mirror rows of contracts and lines
-- (this server's published copies and peers' copies, told apart by
-- federation id). Columns are in the order the repositories insert and read
-- them by position.
CREATE TABLE IF NOT EXISTS consumer_contracts_details (
    id                VARCHAR(32)  NOT NULL,
    contract_id       VARCHAR(32)  NOT NULL,
    specification_id  VARCHAR(64)  NOT NULL DEFAULT '',
    destination_id    VARCHAR(64)  NOT NULL DEFAULT '',
    amount            DOUBLE       NOT NULL DEFAULT 0,
    price             DOUBLE       NOT NULL DEFAULT 0,
    created_at        BIGINT       NOT NULL DEFAULT 0,
    updated_at        BIGINT       NOT NULL DEFAULT 0,
    deleted_at        BIGINT       NOT NULL DEFAULT 0,
    PRIMARY KEY (id),
    KEY idx_consumer_contracts_details_contract (contract_id, deleted_at),
    KEY idx_consumer_contracts_details_destination (destination_id, deleted_at)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4 COLLATE=utf8mb4_unicode_ci;

CREATE TABLE IF NOT EXISTS shared_consumer_contracts (
    id               VARCHAR(32)  NOT NULL,
    client_id        VARCHAR(32)  NOT NULL,
    contract_nr      VARCHAR(255) NOT NULL DEFAULT '',
    date_from        BIGINT       NOT NULL DEFAULT 0,
    date_to          BIGINT       NOT NULL DEFAULT 0,
    federation_id    VARCHAR(32)  NOT NULL DEFAULT '',
    federation_name  VARCHAR(255) NOT NULL DEFAULT '',
    created_at       BIGINT       NOT NULL DEFAULT 0,
    updated_at       BIGINT       NOT NULL DEFAULT 0,
    deleted_at       BIGINT       NOT NULL DEFAULT 0,
    PRIMARY KEY (id, federation_id),
    KEY idx_shared_consumer_contracts_client (client_id, federation_id)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4 COLLATE=utf8mb4_unicode_ci;

CREATE TABLE IF NOT EXISTS shared_consumer_contracts_details (
    id                VARCHAR(32)  NOT NULL,
    contract_id       VARCHAR(32)  NOT NULL,
    specification_id  VARCHAR(64)  NOT NULL DEFAULT '',
    destination_id    VARCHAR(64)  NOT NULL DEFAULT '',
    amount            DOUBLE       NOT NULL DEFAULT 0,
    price             DOUBLE       NOT NULL DEFAULT 0,
    federation_id     VARCHAR(32)  NOT NULL DEFAULT '',
    federation_name   VARCHAR(255) NOT NULL DEFAULT '',
    created_at        BIGINT       NOT NULL DEFAULT 0,
    updated_at        BIGINT       NOT NULL DEFAULT 0,
    deleted_at        BIGINT       NOT NULL DEFAULT 0,
    PRIMARY KEY (id, federation_id),
    KEY idx_shared_consumer_contracts_details_contract (contract_id, federation_id)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4 COLLATE=utf8mb4_unicode_ci;
