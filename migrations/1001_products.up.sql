-- Products (timber product types) and product attributes (their assortment
-- templates), with the copies received from peer servers. Columns are in
-- the order the repositories insert and read them by position.
CREATE TABLE IF NOT EXISTS timbers (
    id                 VARCHAR(32)  NOT NULL,
    code               VARCHAR(255) NOT NULL DEFAULT '',
    description        VARCHAR(512) NOT NULL DEFAULT '',
    group_id           BIGINT       NOT NULL DEFAULT 0,
    papinet_code       VARCHAR(255) NOT NULL DEFAULT '',
    papinet_name       VARCHAR(512) NOT NULL DEFAULT '',
    papinet_alt_codes  TEXT         NOT NULL,
    created_at         BIGINT       NOT NULL DEFAULT 0,
    updated_at         BIGINT       NOT NULL DEFAULT 0,
    deleted_at         BIGINT       NOT NULL DEFAULT 0,
    PRIMARY KEY (id),
    KEY idx_timbers_changed (updated_at, deleted_at)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4 COLLATE=utf8mb4_unicode_ci;

CREATE TABLE IF NOT EXISTS shared_timbers (
    id                 VARCHAR(32)  NOT NULL,
    code               VARCHAR(255) NOT NULL DEFAULT '',
    description        VARCHAR(512) NOT NULL DEFAULT '',
    group_id           BIGINT       NOT NULL DEFAULT 0,
    papinet_code       VARCHAR(255) NOT NULL DEFAULT '',
    papinet_name       VARCHAR(512) NOT NULL DEFAULT '',
    papinet_alt_codes  TEXT         NOT NULL,
    federation_id      VARCHAR(32)  NOT NULL DEFAULT '',
    federation_name    VARCHAR(255) NOT NULL DEFAULT '',
    created_at         BIGINT       NOT NULL DEFAULT 0,
    updated_at         BIGINT       NOT NULL DEFAULT 0,
    deleted_at         BIGINT       NOT NULL DEFAULT 0,
    PRIMARY KEY (id, federation_id)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4 COLLATE=utf8mb4_unicode_ci;

CREATE TABLE IF NOT EXISTS timber_attributes (
    id                 VARCHAR(32)  NOT NULL,
    timber_id          VARCHAR(32)  NOT NULL,
    timber_properties  VARCHAR(512) NOT NULL DEFAULT '',
    length             BIGINT       NOT NULL DEFAULT 0,
    min_diameter       BIGINT       NOT NULL DEFAULT 0,
    max_diameter       BIGINT       NOT NULL DEFAULT 0,
    code               VARCHAR(255) NOT NULL DEFAULT '',
    disabled_at        BIGINT       NOT NULL DEFAULT 0,
    created_at         BIGINT       NOT NULL DEFAULT 0,
    updated_at         BIGINT       NOT NULL DEFAULT 0,
    deleted_at         BIGINT       NOT NULL DEFAULT 0,
    PRIMARY KEY (id),
    KEY idx_timber_attributes_timber (timber_id, deleted_at),
    KEY idx_timber_attributes_changed (updated_at, deleted_at)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4 COLLATE=utf8mb4_unicode_ci;

CREATE TABLE IF NOT EXISTS shared_timber_attributes (
    id                 VARCHAR(32)  NOT NULL,
    timber_id          VARCHAR(32)  NOT NULL,
    timber_properties  VARCHAR(512) NOT NULL DEFAULT '',
    length             BIGINT       NOT NULL DEFAULT 0,
    min_diameter       BIGINT       NOT NULL DEFAULT 0,
    max_diameter       BIGINT       NOT NULL DEFAULT 0,
    code               VARCHAR(255) NOT NULL DEFAULT '',
    disabled_at        BIGINT       NOT NULL DEFAULT 0,
    federation_id      VARCHAR(32)  NOT NULL DEFAULT '',
    federation_name    VARCHAR(255) NOT NULL DEFAULT '',
    created_at         BIGINT       NOT NULL DEFAULT 0,
    updated_at         BIGINT       NOT NULL DEFAULT 0,
    deleted_at         BIGINT       NOT NULL DEFAULT 0,
    PRIMARY KEY (id, federation_id),
    KEY idx_shared_timber_attributes_timber (timber_id)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4 COLLATE=utf8mb4_unicode_ci;
