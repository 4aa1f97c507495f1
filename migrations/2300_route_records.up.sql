-- The peers' trucks as the mirrored route reads look them up, and the
-- indexes of the route reads: routes by the month prefix of their number
-- (the number index serves it) and by creation time.
CREATE TABLE IF NOT EXISTS shared_transporter_cars (
    id               VARCHAR(32)  NOT NULL,
    client_id        VARCHAR(32)  NOT NULL DEFAULT '',
    license_plate    VARCHAR(255) NOT NULL DEFAULT '',
    weight           BIGINT       NOT NULL DEFAULT 0,
    crane            BOOLEAN      NOT NULL DEFAULT FALSE,
    kpdc_id          BIGINT       NOT NULL DEFAULT 0,
    federation_id    VARCHAR(32)  NOT NULL DEFAULT '',
    federation_name  VARCHAR(255) NOT NULL DEFAULT '',
    created_at       BIGINT       NOT NULL DEFAULT 0,
    updated_at       BIGINT       NOT NULL DEFAULT 0,
    deleted_at       BIGINT       NOT NULL DEFAULT 0,
    PRIMARY KEY (id, federation_id),
    KEY idx_shared_transporter_cars_client (client_id, deleted_at)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4 COLLATE=utf8mb4_unicode_ci;

CREATE INDEX idx_routes_created ON routes (created_at);
