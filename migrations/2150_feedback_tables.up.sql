-- The receiver's feedback on delivered cargo and the KPDC measuring-ticket
-- answers, with their mirrors of the peers' rows, and the mirror of the
-- peers' routes. A cargo has at most one live feedback row (deleted_at = 0);
-- deleted_at = 1 marks a row set aside that can be restored. JSON lists are
-- kept as text; NULL and empty read as no entries.
CREATE TABLE IF NOT EXISTS route_cargo_feedback (
    id                     VARCHAR(32)  NOT NULL,
    cargo_id               VARCHAR(32)  NOT NULL,
    status                 INT          NOT NULL DEFAULT 0,
    tdu_name               VARCHAR(255) NULL,
    tdu_id                 VARCHAR(255) NULL,
    kva_ids                TEXT         NULL,
    pf_id                  VARCHAR(255) NULL,
    certificates           TEXT         NULL,
    eudr_ids               TEXT         NULL,
    created_at             BIGINT       NOT NULL DEFAULT 0,
    updated_at             BIGINT       NOT NULL DEFAULT 0,
    deleted_at             BIGINT       NOT NULL DEFAULT 0,
    measuring_ticket_date  BIGINT       NULL,
    closed_at              BIGINT       NULL,
    invoice_snapshot       LONGTEXT     NULL,
    PRIMARY KEY (id),
    KEY idx_route_cargo_feedback_cargo (cargo_id, deleted_at),
    KEY idx_route_cargo_feedback_changed (updated_at, deleted_at)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4 COLLATE=utf8mb4_unicode_ci;

CREATE TABLE IF NOT EXISTS shared_route_cargo_feedback (
    id                       VARCHAR(32)  NOT NULL,
    cargo_id                 VARCHAR(32)  NOT NULL,
    status                   INT          NULL DEFAULT 0,
    tdu_name                 VARCHAR(255) NULL,
    tdu_id                   VARCHAR(255) NULL,
    kva_ids                  TEXT         NULL,
    pf_id                    VARCHAR(255) NULL,
    certificates             TEXT         NULL,
    eudr_ids                 TEXT         NULL,
    invoice_snapshot         LONGTEXT     NULL,
    federation_id            VARCHAR(32)  NOT NULL DEFAULT '',
    federation_name          VARCHAR(255) NOT NULL DEFAULT '',
    connected_federation_id  VARCHAR(32)  NOT NULL DEFAULT '',
    created_at               BIGINT       NOT NULL DEFAULT 0,
    updated_at               BIGINT       NOT NULL DEFAULT 0,
    deleted_at               BIGINT       NOT NULL DEFAULT 0,
    measuring_ticket_date    BIGINT       NULL,
    closed_at                BIGINT       NULL,
    PRIMARY KEY (id, federation_id),
    KEY idx_shared_route_cargo_feedback_cargo (cargo_id, deleted_at),
    KEY idx_shared_route_cargo_feedback_connected (connected_federation_id, federation_id)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4 COLLATE=utf8mb4_unicode_ci;

CREATE TABLE IF NOT EXISTS kpdc_feedback (
    id            VARCHAR(32)  NOT NULL,
    cargo_id      VARCHAR(32)  NOT NULL,
    amount        DOUBLE       NOT NULL DEFAULT 0,
    papinet_code  VARCHAR(64)  NOT NULL DEFAULT '',
    is_accepted   BOOLEAN      NOT NULL DEFAULT FALSE,
    created_at    BIGINT       NOT NULL DEFAULT 0,
    updated_at    BIGINT       NOT NULL DEFAULT 0,
    deleted_at    BIGINT       NOT NULL DEFAULT 0,
    PRIMARY KEY (id),
    KEY idx_kpdc_feedback_cargo (cargo_id, deleted_at)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4 COLLATE=utf8mb4_unicode_ci;

CREATE TABLE IF NOT EXISTS shared_kpdc_feedback (
    id               VARCHAR(32)  NOT NULL,
    cargo_id         VARCHAR(32)  NOT NULL,
    amount           DOUBLE       NOT NULL DEFAULT 0,
    papinet_code     VARCHAR(64)  NOT NULL DEFAULT '',
    federation_id    VARCHAR(32)  NOT NULL DEFAULT '',
    federation_name  VARCHAR(255) NOT NULL DEFAULT '',
    created_at       BIGINT       NOT NULL DEFAULT 0,
    updated_at       BIGINT       NOT NULL DEFAULT 0,
    deleted_at       BIGINT       NOT NULL DEFAULT 0,
    PRIMARY KEY (id, federation_id),
    KEY idx_shared_kpdc_feedback_cargo (cargo_id, deleted_at)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4 COLLATE=utf8mb4_unicode_ci;

CREATE TABLE IF NOT EXISTS shared_routes (
    id                   VARCHAR(32)  NOT NULL,
    car_id               VARCHAR(64)  NOT NULL DEFAULT '',
    rate_id              VARCHAR(64)  NOT NULL DEFAULT '',
    number               VARCHAR(32)  NOT NULL DEFAULT '',
    date                 BIGINT       NOT NULL DEFAULT 0,
    notes                TEXT         NOT NULL,
    driver_notes         TEXT         NOT NULL,
    available            BOOLEAN      NOT NULL DEFAULT FALSE,
    completed            BOOLEAN      NOT NULL DEFAULT FALSE,
    canceled             BOOLEAN      NOT NULL DEFAULT FALSE,
    correction_requred   BOOLEAN      NOT NULL DEFAULT FALSE,
    route                LONGTEXT     NOT NULL,
    waypoints            LONGTEXT     NOT NULL,
    base_price           DOUBLE       NOT NULL DEFAULT 0,
    price_per_km_empty   DOUBLE       NOT NULL DEFAULT 0,
    price_per_km_loaded  DOUBLE       NOT NULL DEFAULT 0,
    price                DOUBLE       NOT NULL DEFAULT 0,
    price_change         DOUBLE       NOT NULL DEFAULT 0,
    fuel_price           DOUBLE       NOT NULL DEFAULT 0,
    transporter_id       VARCHAR(64)  NOT NULL DEFAULT '',
    driver_id            VARCHAR(64)  NOT NULL DEFAULT '',
    trailer              BOOLEAN      NOT NULL DEFAULT FALSE,
    trailer_id           VARCHAR(64)  NOT NULL DEFAULT '',
    sorting_minutes      DOUBLE       NOT NULL DEFAULT 0,
    idling_minutes       DOUBLE       NOT NULL DEFAULT 0,
    transfer_minutes     DOUBLE       NOT NULL DEFAULT 0,
    loading_minutes      DOUBLE       NOT NULL DEFAULT 0,
    fotoweb_minutes      DOUBLE       NOT NULL DEFAULT 0,
    distance_total       DOUBLE       NOT NULL DEFAULT 0,
    distance_empty       DOUBLE       NOT NULL DEFAULT 0,
    distance_loaded      DOUBLE       NOT NULL DEFAULT 0,
    user_id              VARCHAR(32)  NOT NULL DEFAULT '',
    federation_id        VARCHAR(32)  NOT NULL DEFAULT '',
    federation_name      VARCHAR(255) NOT NULL DEFAULT '',
    created_at           BIGINT       NOT NULL DEFAULT 0,
    updated_at           BIGINT       NOT NULL DEFAULT 0,
    deleted_at           BIGINT       NOT NULL DEFAULT 0,
    closed_at            BIGINT       NOT NULL DEFAULT 0,
    PRIMARY KEY (id, federation_id),
    KEY idx_shared_routes_number (number),
    KEY idx_shared_routes_created (created_at)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4 COLLATE=utf8mb4_unicode_ci;
