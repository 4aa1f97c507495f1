-- Pull cursors keyed by long endpoint texts, the peers learned from their
-- federation details, and the mirror of partners' source EUDR codes.

-- Endpoint texts are percent-encoded, so they are plain ASCII; as ASCII the
-- unique pair holds for endpoints of up to 3000 characters, compared byte
-- for byte.
ALTER TABLE federation_sync_state
    MODIFY server_id VARCHAR(32) CHARACTER SET ascii COLLATE ascii_bin NOT NULL,
    MODIFY endpoint VARCHAR(3000) CHARACTER SET ascii COLLATE ascii_bin NOT NULL;

CREATE TABLE IF NOT EXISTS federations (
    id                         VARCHAR(32)   NOT NULL,
    federation_local_id        VARCHAR(32)   NOT NULL,
    federation_id              VARCHAR(32)   NOT NULL DEFAULT '',
    federation_name            VARCHAR(512)  NOT NULL DEFAULT '',
    federation_short_name      VARCHAR(64)   NOT NULL DEFAULT '',
    federation_online          BOOLEAN       NOT NULL DEFAULT FALSE,
    federation_disabled        BOOLEAN       NOT NULL DEFAULT FALSE,
    federation_color           VARCHAR(32)   NOT NULL DEFAULT '',
    federation_server_address  VARCHAR(1024) NOT NULL DEFAULT '',
    federation_info            MEDIUMTEXT    NOT NULL,
    updated_at                 BIGINT        NOT NULL DEFAULT 0,
    deleted_at                 BIGINT        NOT NULL DEFAULT 0,
    PRIMARY KEY (id),
    UNIQUE KEY uq_federations_local (federation_local_id),
    KEY idx_federations_federation (federation_id)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4 COLLATE=utf8mb4_unicode_ci;

CREATE TABLE IF NOT EXISTS shared_source_eudr_codes (
    id               VARCHAR(32)  NOT NULL,
    source_id        VARCHAR(64)  NOT NULL DEFAULT '',
    eudr_nr          VARCHAR(255) NOT NULL DEFAULT '',
    eudr_amount      DOUBLE       NOT NULL DEFAULT 0,
    federation_id    VARCHAR(32)  NOT NULL DEFAULT '',
    federation_name  VARCHAR(255) NOT NULL DEFAULT '',
    created_at       BIGINT       NOT NULL DEFAULT 0,
    updated_at       BIGINT       NOT NULL DEFAULT 0,
    deleted_at       BIGINT       NOT NULL DEFAULT 0,
    PRIMARY KEY (id, federation_id),
    KEY idx_shared_source_eudr_codes_source (source_id, deleted_at)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4 COLLATE=utf8mb4_unicode_ci;
