-- The fuel price history; the entry created last is the current price.
-- Entries are deleted outright.
CREATE TABLE IF NOT EXISTS fuel_price (
    id          VARCHAR(32) NOT NULL,
    price       DOUBLE      NOT NULL DEFAULT 0,
    created_at  BIGINT      NOT NULL DEFAULT 0,
    PRIMARY KEY (id),
    KEY idx_fuel_price_created (created_at)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4 COLLATE=utf8mb4_unicode_ci;
