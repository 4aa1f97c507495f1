-- What hangs off forest sources: the published copies of sources, their
-- logyards, seasons and types, the machines assigned to them, the forwarded
-- and harvested volumes, certificate links, felling permits and licences,
-- each mirror table beside its own table. Columns are in the order the
-- repositories insert and read them by position. Mirror rows are keyed by
-- the id of the row they copy and the federation that owns it.
CREATE TABLE IF NOT EXISTS shared_sources (
    id               VARCHAR(64)  NOT NULL,
    code             VARCHAR(255) NOT NULL DEFAULT '',
    property         VARCHAR(512) NOT NULL DEFAULT '',
    cadastre_nr      VARCHAR(255) NOT NULL DEFAULT '',
    source_type_id   VARCHAR(64)  NOT NULL DEFAULT '',
    season_type_id   VARCHAR(64)  NOT NULL DEFAULT '',
    payment_type_id  VARCHAR(64)  NOT NULL DEFAULT '',
    county           VARCHAR(255) NOT NULL DEFAULT '',
    parish           VARCHAR(255) NOT NULL DEFAULT '',
    supplier_id      VARCHAR(64)  NOT NULL DEFAULT '',
    department_id    VARCHAR(64)  NOT NULL DEFAULT '',
    date_from        BIGINT       NOT NULL DEFAULT 0,
    date_to          BIGINT       NOT NULL DEFAULT 0,
    date_finished    BIGINT       NOT NULL DEFAULT 0,
    federation_id    VARCHAR(32)  NOT NULL DEFAULT '',
    federation_name  VARCHAR(255) NOT NULL DEFAULT '',
    created_at       BIGINT       NOT NULL DEFAULT 0,
    updated_at       BIGINT       NOT NULL DEFAULT 0,
    deleted_at       BIGINT       NOT NULL DEFAULT 0,
    PRIMARY KEY (id, federation_id),
    KEY idx_shared_sources_federation (federation_id, updated_at)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4 COLLATE=utf8mb4_unicode_ci;

CREATE TABLE IF NOT EXISTS source_logyards (
    id                          VARCHAR(32)  NOT NULL,
    name                        VARCHAR(512) NOT NULL DEFAULT '',
    location                    TEXT         NOT NULL,
    source_id                   VARCHAR(64)  NOT NULL,
    assortment_id               VARCHAR(64)  NOT NULL DEFAULT '',
    last_driver                 VARCHAR(255) NOT NULL DEFAULT '',
    preparation                 BOOLEAN      NOT NULL DEFAULT FALSE,
    forwarding_complete         BOOLEAN      NOT NULL DEFAULT FALSE,
    branch_forwarding_complete  BOOLEAN      NOT NULL DEFAULT FALSE,
    tails                       BOOLEAN      NOT NULL DEFAULT FALSE,
    export_complete             BOOLEAN      NOT NULL DEFAULT FALSE,
    inacessible                 BOOLEAN      NOT NULL DEFAULT FALSE,
    extra                       BOOLEAN      NOT NULL DEFAULT FALSE,
    limited_control             BOOLEAN      NOT NULL DEFAULT FALSE,
    contract                    BOOLEAN      NOT NULL DEFAULT FALSE,
    container                   BOOLEAN      NOT NULL DEFAULT FALSE,
    driver_notes                TEXT         NOT NULL,
    access_road                 BOOLEAN      NOT NULL DEFAULT FALSE,
    waypoints                   MEDIUMTEXT   NOT NULL,
    created_at                  BIGINT       NOT NULL DEFAULT 0,
    updated_at                  BIGINT       NOT NULL DEFAULT 0,
    deleted_at                  BIGINT       NOT NULL DEFAULT 0,
    code                        VARCHAR(64)  NOT NULL DEFAULT '',
    PRIMARY KEY (id),
    KEY idx_source_logyards_source (source_id, deleted_at)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4 COLLATE=utf8mb4_unicode_ci;

CREATE TABLE IF NOT EXISTS shared_source_logyards (
    id                          VARCHAR(32)  NOT NULL,
    name                        VARCHAR(512) NOT NULL DEFAULT '',
    location                    TEXT         NOT NULL,
    source_id                   VARCHAR(64)  NOT NULL,
    assortment_id               VARCHAR(64)  NOT NULL DEFAULT '',
    last_driver                 VARCHAR(255) NOT NULL DEFAULT '',
    preparation                 BOOLEAN      NOT NULL DEFAULT FALSE,
    forwarding_complete         BOOLEAN      NOT NULL DEFAULT FALSE,
    branch_forwarding_complete  BOOLEAN      NOT NULL DEFAULT FALSE,
    tails                       BOOLEAN      NOT NULL DEFAULT FALSE,
    export_complete             BOOLEAN      NOT NULL DEFAULT FALSE,
    inacessible                 BOOLEAN      NOT NULL DEFAULT FALSE,
    extra                       BOOLEAN      NOT NULL DEFAULT FALSE,
    limited_control             BOOLEAN      NOT NULL DEFAULT FALSE,
    contract                    BOOLEAN      NOT NULL DEFAULT FALSE,
    container                   BOOLEAN      NOT NULL DEFAULT FALSE,
    driver_notes                TEXT         NOT NULL,
    access_road                 BOOLEAN      NOT NULL DEFAULT FALSE,
    waypoints                   MEDIUMTEXT   NOT NULL,
    federation_id               VARCHAR(32)  NOT NULL DEFAULT '',
    federation_name             VARCHAR(255) NOT NULL DEFAULT '',
    created_at                  BIGINT       NOT NULL DEFAULT 0,
    updated_at                  BIGINT       NOT NULL DEFAULT 0,
    deleted_at                  BIGINT       NOT NULL DEFAULT 0,
    code                        VARCHAR(64)  NOT NULL DEFAULT '',
    PRIMARY KEY (id, federation_id),
    KEY idx_shared_source_logyards_source (source_id, federation_id)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4 COLLATE=utf8mb4_unicode_ci;

-- Seasons are deleted outright; types softly, and partners receive them.
CREATE TABLE IF NOT EXISTS source_seasons (
    id          VARCHAR(32)  NOT NULL,
    name        VARCHAR(255) NOT NULL DEFAULT '',
    created_at  BIGINT       NOT NULL DEFAULT 0,
    updated_at  BIGINT       NOT NULL DEFAULT 0,
    deleted_at  BIGINT       NOT NULL DEFAULT 0,
    PRIMARY KEY (id)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4 COLLATE=utf8mb4_unicode_ci;

CREATE TABLE IF NOT EXISTS source_types (
    id          VARCHAR(32)  NOT NULL,
    name        VARCHAR(255) NOT NULL DEFAULT '',
    created_at  BIGINT       NOT NULL DEFAULT 0,
    updated_at  BIGINT       NOT NULL DEFAULT 0,
    deleted_at  BIGINT       NOT NULL DEFAULT 0,
    PRIMARY KEY (id)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4 COLLATE=utf8mb4_unicode_ci;

CREATE TABLE IF NOT EXISTS shared_source_types (
    id               VARCHAR(32)  NOT NULL,
    name             VARCHAR(255) NOT NULL DEFAULT '',
    federation_id    VARCHAR(32)  NOT NULL DEFAULT '',
    federation_name  VARCHAR(255) NOT NULL DEFAULT '',
    created_at       BIGINT       NOT NULL DEFAULT 0,
    updated_at       BIGINT       NOT NULL DEFAULT 0,
    deleted_at       BIGINT       NOT NULL DEFAULT 0,
    PRIMARY KEY (id, federation_id)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4 COLLATE=utf8mb4_unicode_ci;

-- Machine assignments are deleted outright.
CREATE TABLE IF NOT EXISTS source_harvesters (
    id            VARCHAR(32) NOT NULL,
    source_id     VARCHAR(64) NOT NULL,
    harvester_id  VARCHAR(32) NOT NULL,
    created_at    BIGINT      NOT NULL DEFAULT 0,
    updated_at    BIGINT      NOT NULL DEFAULT 0,
    deleted_at    BIGINT      NOT NULL DEFAULT 0,
    PRIMARY KEY (id),
    KEY idx_source_harvesters_source (source_id, harvester_id)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4 COLLATE=utf8mb4_unicode_ci;

CREATE TABLE IF NOT EXISTS source_forwarders (
    id            VARCHAR(32) NOT NULL,
    source_id     VARCHAR(64) NOT NULL,
    logyard_id    VARCHAR(32) NOT NULL,
    forwarder_id  VARCHAR(32) NOT NULL,
    created_at    BIGINT      NOT NULL DEFAULT 0,
    updated_at    BIGINT      NOT NULL DEFAULT 0,
    deleted_at    BIGINT      NOT NULL DEFAULT 0,
    PRIMARY KEY (id),
    KEY idx_source_forwarders_logyard (source_id, logyard_id)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4 COLLATE=utf8mb4_unicode_ci;

CREATE TABLE IF NOT EXISTS source_forwards (
    id                VARCHAR(32) NOT NULL,
    logyard_id        VARCHAR(32) NOT NULL,
    specification_id  VARCHAR(32) NOT NULL,
    amount            DOUBLE      NOT NULL DEFAULT 0,
    created_by        VARCHAR(32) NOT NULL DEFAULT '',
    created_at        BIGINT      NOT NULL DEFAULT 0,
    updated_at        BIGINT      NOT NULL DEFAULT 0,
    deleted_at        BIGINT      NOT NULL DEFAULT 0,
    PRIMARY KEY (id),
    KEY idx_source_forwards_logyard (logyard_id, deleted_at),
    KEY idx_source_forwards_specification (specification_id, deleted_at)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4 COLLATE=utf8mb4_unicode_ci;

CREATE TABLE IF NOT EXISTS shared_source_forwards (
    id                VARCHAR(32)  NOT NULL,
    logyard_id        VARCHAR(32)  NOT NULL,
    specification_id  VARCHAR(32)  NOT NULL,
    amount            DOUBLE       NOT NULL DEFAULT 0,
    created_by        VARCHAR(32)  NOT NULL DEFAULT '',
    federation_id     VARCHAR(32)  NOT NULL DEFAULT '',
    federation_name   VARCHAR(255) NOT NULL DEFAULT '',
    created_at        BIGINT       NOT NULL DEFAULT 0,
    updated_at        BIGINT       NOT NULL DEFAULT 0,
    deleted_at        BIGINT       NOT NULL DEFAULT 0,
    PRIMARY KEY (id, federation_id),
    KEY idx_shared_source_forwards_logyard (logyard_id, deleted_at)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4 COLLATE=utf8mb4_unicode_ci;

CREATE TABLE IF NOT EXISTS source_harvests (
    id                VARCHAR(32) NOT NULL,
    source_id         VARCHAR(64) NOT NULL,
    specification_id  VARCHAR(32) NOT NULL,
    amount            DOUBLE      NOT NULL DEFAULT 0,
    created_by        VARCHAR(32) NOT NULL DEFAULT '',
    created_at        BIGINT      NOT NULL DEFAULT 0,
    updated_at        BIGINT      NOT NULL DEFAULT 0,
    deleted_at        BIGINT      NOT NULL DEFAULT 0,
    PRIMARY KEY (id),
    KEY idx_source_harvests_source (source_id, deleted_at)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4 COLLATE=utf8mb4_unicode_ci;

CREATE TABLE IF NOT EXISTS shared_source_harvests (
    id                VARCHAR(32)  NOT NULL,
    source_id         VARCHAR(64)  NOT NULL,
    specification_id  VARCHAR(32)  NOT NULL,
    amount            DOUBLE       NOT NULL DEFAULT 0,
    created_by        VARCHAR(32)  NOT NULL DEFAULT '',
    federation_id     VARCHAR(32)  NOT NULL DEFAULT '',
    federation_name   VARCHAR(255) NOT NULL DEFAULT '',
    created_at        BIGINT       NOT NULL DEFAULT 0,
    updated_at        BIGINT       NOT NULL DEFAULT 0,
    deleted_at        BIGINT       NOT NULL DEFAULT 0,
    PRIMARY KEY (id, federation_id),
    KEY idx_shared_source_harvests_source (source_id, federation_id)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4 COLLATE=utf8mb4_unicode_ci;

-- Links of sources to the company's certificates, deleted softly.
CREATE TABLE IF NOT EXISTS source_certificates (
    id          VARCHAR(32) NOT NULL,
    source_id   VARCHAR(64) NOT NULL,
    cert_id     VARCHAR(32) NOT NULL,
    created_at  BIGINT      NOT NULL DEFAULT 0,
    updated_at  BIGINT      NOT NULL DEFAULT 0,
    deleted_at  BIGINT      NOT NULL DEFAULT 0,
    PRIMARY KEY (id),
    KEY idx_source_certificates_source (source_id, cert_id)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4 COLLATE=utf8mb4_unicode_ci;

CREATE TABLE IF NOT EXISTS shared_source_certificates (
    id               VARCHAR(32)  NOT NULL,
    source_id        VARCHAR(64)  NOT NULL,
    cert_id          VARCHAR(32)  NOT NULL,
    federation_id    VARCHAR(32)  NOT NULL DEFAULT '',
    federation_name  VARCHAR(255) NOT NULL DEFAULT '',
    created_at       BIGINT       NOT NULL DEFAULT 0,
    updated_at       BIGINT       NOT NULL DEFAULT 0,
    deleted_at       BIGINT       NOT NULL DEFAULT 0,
    PRIMARY KEY (id, federation_id),
    KEY idx_shared_source_certificates_source (source_id, cert_id)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4 COLLATE=utf8mb4_unicode_ci;

CREATE TABLE IF NOT EXISTS source_permits (
    id           VARCHAR(32)  NOT NULL,
    source_id    VARCHAR(64)  NOT NULL,
    permit_nr    VARCHAR(255) NOT NULL DEFAULT '',
    county       VARCHAR(255) NOT NULL DEFAULT '',
    parish       VARCHAR(255) NOT NULL DEFAULT '',
    cadastre_nr  VARCHAR(255) NOT NULL DEFAULT '',
    property     VARCHAR(512) NOT NULL DEFAULT '',
    date_from    BIGINT       NOT NULL DEFAULT 0,
    date_to      BIGINT       NOT NULL DEFAULT 0,
    file_id      VARCHAR(64)  NOT NULL DEFAULT '',
    created_at   BIGINT       NOT NULL DEFAULT 0,
    updated_at   BIGINT       NOT NULL DEFAULT 0,
    deleted_at   BIGINT       NOT NULL DEFAULT 0,
    PRIMARY KEY (id),
    KEY idx_source_permits_source (source_id, deleted_at)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4 COLLATE=utf8mb4_unicode_ci;

CREATE TABLE IF NOT EXISTS shared_source_permits (
    id               VARCHAR(32)  NOT NULL,
    source_id        VARCHAR(64)  NOT NULL,
    permit_nr        VARCHAR(255) NOT NULL DEFAULT '',
    county           VARCHAR(255) NOT NULL DEFAULT '',
    parish           VARCHAR(255) NOT NULL DEFAULT '',
    cadastre_nr      VARCHAR(255) NOT NULL DEFAULT '',
    property         VARCHAR(512) NOT NULL DEFAULT '',
    date_from        BIGINT       NOT NULL DEFAULT 0,
    date_to          BIGINT       NOT NULL DEFAULT 0,
    file_id          VARCHAR(64)  NOT NULL DEFAULT '',
    federation_id    VARCHAR(32)  NOT NULL DEFAULT '',
    federation_name  VARCHAR(255) NOT NULL DEFAULT '',
    created_at       BIGINT       NOT NULL DEFAULT 0,
    updated_at       BIGINT       NOT NULL DEFAULT 0,
    deleted_at       BIGINT       NOT NULL DEFAULT 0,
    PRIMARY KEY (id, federation_id),
    KEY idx_shared_source_permits_source (source_id, deleted_at)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4 COLLATE=utf8mb4_unicode_ci;

CREATE TABLE IF NOT EXISTS source_licenses (
    id                   VARCHAR(32)  NOT NULL,
    source_id            VARCHAR(64)  NOT NULL,
    license_nr           VARCHAR(255) NOT NULL DEFAULT '',
    forestry             VARCHAR(255) NOT NULL DEFAULT '',
    forestry_department  VARCHAR(255) NOT NULL DEFAULT '',
    cadastres            MEDIUMTEXT   NOT NULL,
    date_from            BIGINT       NOT NULL DEFAULT 0,
    date_to              BIGINT       NOT NULL DEFAULT 0,
    file_id              VARCHAR(64)  NOT NULL DEFAULT '',
    created_at           BIGINT       NOT NULL DEFAULT 0,
    updated_at           BIGINT       NOT NULL DEFAULT 0,
    deleted_at           BIGINT       NOT NULL DEFAULT 0,
    PRIMARY KEY (id),
    KEY idx_source_licenses_source (source_id, deleted_at)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4 COLLATE=utf8mb4_unicode_ci;

CREATE TABLE IF NOT EXISTS shared_source_licenses (
    id                   VARCHAR(32)  NOT NULL,
    source_id            VARCHAR(64)  NOT NULL,
    license_nr           VARCHAR(255) NOT NULL DEFAULT '',
    forestry             VARCHAR(255) NOT NULL DEFAULT '',
    forestry_department  VARCHAR(255) NOT NULL DEFAULT '',
    cadastres            MEDIUMTEXT   NOT NULL,
    date_from            BIGINT       NOT NULL DEFAULT 0,
    date_to              BIGINT       NOT NULL DEFAULT 0,
    file_id              VARCHAR(64)  NOT NULL DEFAULT '',
    federation_id        VARCHAR(32)  NOT NULL DEFAULT '',
    federation_name      VARCHAR(255) NOT NULL DEFAULT '',
    created_at           BIGINT       NOT NULL DEFAULT 0,
    updated_at           BIGINT       NOT NULL DEFAULT 0,
    deleted_at           BIGINT       NOT NULL DEFAULT 0,
    PRIMARY KEY (id, federation_id),
    KEY idx_shared_source_licenses_source (source_id, deleted_at)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4 COLLATE=utf8mb4_unicode_ci;
