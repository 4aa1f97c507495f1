-- Rates: dated versions of named tariffs, the steps of ladder versions, the
-- fixed part of fixed versions, and the versions received from peer servers.
-- Columns are in the order the repositories insert and read them by position.
CREATE TABLE IF NOT EXISTS rates (
    id                        VARCHAR(32)  NOT NULL,
    rate_type                 VARCHAR(32)  NOT NULL DEFAULT '',
    name                      VARCHAR(255) NOT NULL DEFAULT '',
    gross_weight              BIGINT       NOT NULL DEFAULT 0,
    base_unloading_under      DOUBLE       NOT NULL DEFAULT 0,
    base_unloading_over       DOUBLE       NOT NULL DEFAULT 0,
    base_price_per_km_empty   DOUBLE       NOT NULL DEFAULT 0,
    base_price_per_km_loaded  DOUBLE       NOT NULL DEFAULT 0,
    base_price_fuel           DOUBLE       NOT NULL DEFAULT 0,
    price_change_km           DOUBLE       NOT NULL DEFAULT 0,
    price_change_m3           DOUBLE       NOT NULL DEFAULT 0,
    hourly_rate               DOUBLE       NOT NULL DEFAULT 0,
    date_from                 BIGINT       NOT NULL DEFAULT 0,
    date_to                   BIGINT       NOT NULL DEFAULT 0,
    crane                     BOOLEAN      NOT NULL DEFAULT FALSE,
    created_at                BIGINT       NOT NULL DEFAULT 0,
    updated_at                BIGINT       NOT NULL DEFAULT 0,
    deleted_at                BIGINT       NOT NULL DEFAULT 0,
    PRIMARY KEY (id),
    KEY idx_rates_name (name, deleted_at),
    KEY idx_rates_changed (updated_at, deleted_at)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4 COLLATE=utf8mb4_unicode_ci;

CREATE TABLE IF NOT EXISTS ladder_rates (
    rate_id     VARCHAR(32) NOT NULL,
    steps       TEXT        NOT NULL,
    created_at  BIGINT      NOT NULL DEFAULT 0,
    updated_at  BIGINT      NOT NULL DEFAULT 0,
    deleted_at  BIGINT      NOT NULL DEFAULT 0,
    PRIMARY KEY (rate_id)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4 COLLATE=utf8mb4_unicode_ci;

CREATE TABLE IF NOT EXISTS fixed_rates (
    rate_id              VARCHAR(32) NOT NULL,
    from_destination_id  VARCHAR(64) NOT NULL DEFAULT '',
    to_destination_id    VARCHAR(64) NOT NULL DEFAULT '',
    fixed_km             DOUBLE      NOT NULL DEFAULT 0,
    fixed_price          DOUBLE      NOT NULL DEFAULT 0,
    created_at           BIGINT      NOT NULL DEFAULT 0,
    updated_at           BIGINT      NOT NULL DEFAULT 0,
    deleted_at           BIGINT      NOT NULL DEFAULT 0,
    PRIMARY KEY (rate_id)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4 COLLATE=utf8mb4_unicode_ci;

CREATE TABLE IF NOT EXISTS shared_rates (
    id                        VARCHAR(32)  NOT NULL,
    rate_type                 VARCHAR(32)  NOT NULL DEFAULT '',
    name                      VARCHAR(255) NOT NULL DEFAULT '',
    gross_weight              BIGINT       NOT NULL DEFAULT 0,
    base_unloading_under      DOUBLE       NOT NULL DEFAULT 0,
    base_unloading_over       DOUBLE       NOT NULL DEFAULT 0,
    base_price_per_km_empty   DOUBLE       NOT NULL DEFAULT 0,
    base_price_per_km_loaded  DOUBLE       NOT NULL DEFAULT 0,
    base_price_fuel           DOUBLE       NOT NULL DEFAULT 0,
    price_change_km           DOUBLE       NOT NULL DEFAULT 0,
    price_change_m3           DOUBLE       NOT NULL DEFAULT 0,
    hourly_rate               DOUBLE       NOT NULL DEFAULT 0,
    date_from                 BIGINT       NOT NULL DEFAULT 0,
    date_to                   BIGINT       NOT NULL DEFAULT 0,
    crane                     BOOLEAN      NOT NULL DEFAULT FALSE,
    federation_id             VARCHAR(32)  NOT NULL DEFAULT '',
    federation_name           VARCHAR(255) NOT NULL DEFAULT '',
    created_at                BIGINT       NOT NULL DEFAULT 0,
    updated_at                BIGINT       NOT NULL DEFAULT 0,
    deleted_at                BIGINT       NOT NULL DEFAULT 0,
    PRIMARY KEY (id, federation_id)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4 COLLATE=utf8mb4_unicode_ci;
