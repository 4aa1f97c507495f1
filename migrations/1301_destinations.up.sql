-- This server's own delivery places. The four JSON columns hold the JSON
-- text of their fields ("null" for an absent list or map). Columns are in
-- the order the repositories insert and read them by position.
CREATE TABLE IF NOT EXISTS destinations (
    id                   VARCHAR(32)  NOT NULL,
    name                 VARCHAR(255) NOT NULL DEFAULT '',
    address              VARCHAR(512) NOT NULL DEFAULT '',
    working_days         TEXT         NOT NULL,
    working_hours_start  VARCHAR(64)  NOT NULL DEFAULT '',
    working_hours_end    VARCHAR(64)  NOT NULL DEFAULT '',
    loading_hours_start  VARCHAR(64)  NOT NULL DEFAULT '',
    loading_hours_end    VARCHAR(64)  NOT NULL DEFAULT '',
    location             TEXT         NOT NULL,
    printables           TEXT         NOT NULL,
    access_road          BOOLEAN      NOT NULL DEFAULT FALSE,
    waypoints            MEDIUMTEXT   NOT NULL,
    kpdc                 BIGINT       NOT NULL DEFAULT 0,
    shared               BOOLEAN      NOT NULL DEFAULT FALSE,
    created_at           BIGINT       NOT NULL DEFAULT 0,
    updated_at           BIGINT       NOT NULL DEFAULT 0,
    deleted_at           BIGINT       NOT NULL DEFAULT 0,
    PRIMARY KEY (id)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4 COLLATE=utf8mb4_unicode_ci;
