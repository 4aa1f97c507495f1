-- Departments, the links of users to them, their waybill number series and
-- the departments received from peer servers.
CREATE TABLE IF NOT EXISTS departments (
    id              VARCHAR(64)   NOT NULL,
    parent_id       VARCHAR(64)   NOT NULL DEFAULT '',
    name            VARCHAR(512)  NOT NULL DEFAULT '',
    description     TEXT          NOT NULL,
    address         VARCHAR(1024) NOT NULL DEFAULT '',
    payment_order   TEXT          NOT NULL,
    invoice_footer  TEXT          NOT NULL,
    created_at      BIGINT        NOT NULL DEFAULT 0,
    updated_at      BIGINT        NOT NULL DEFAULT 0,
    deleted_at      BIGINT        NOT NULL DEFAULT 0,
    PRIMARY KEY (id),
    KEY idx_departments_parent (parent_id, deleted_at)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4 COLLATE=utf8mb4_unicode_ci;

CREATE TABLE IF NOT EXISTS department_users (
    id             VARCHAR(64) NOT NULL,
    department_id  VARCHAR(64) NOT NULL,
    user_id        VARCHAR(64) NOT NULL,
    created_at     BIGINT      NOT NULL DEFAULT 0,
    updated_at     BIGINT      NOT NULL DEFAULT 0,
    deleted_at     BIGINT      NOT NULL DEFAULT 0,
    PRIMARY KEY (id),
    KEY idx_department_users_user (user_id, deleted_at),
    KEY idx_department_users_department (department_id)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4 COLLATE=utf8mb4_unicode_ci;

-- Waybill number series; a department gets its default series when it is created.
CREATE TABLE IF NOT EXISTS invoice_numbering (
    id                 VARCHAR(64)  NOT NULL,
    prefix             VARCHAR(255) NOT NULL DEFAULT '',
    suffix             VARCHAR(255) NOT NULL DEFAULT '',
    number_start       VARCHAR(64)  NOT NULL DEFAULT '',
    number_end         VARCHAR(64)  NOT NULL DEFAULT '',
    current_number     VARCHAR(64)  NOT NULL DEFAULT '',
    department_id      VARCHAR(64)  NOT NULL DEFAULT '',
    mother_department  BOOLEAN      NOT NULL DEFAULT FALSE,
    end_date           BIGINT       NOT NULL DEFAULT 0,
    created_at         BIGINT       NOT NULL DEFAULT 0,
    updated_at         BIGINT       NOT NULL DEFAULT 0,
    deleted_at         BIGINT       NOT NULL DEFAULT 0,
    PRIMARY KEY (id),
    KEY idx_invoice_numbering_prefix (prefix, deleted_at),
    KEY idx_invoice_numbering_department (department_id, deleted_at)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4 COLLATE=utf8mb4_unicode_ci;

-- Departments published by peer servers, one row per department and peer.
CREATE TABLE IF NOT EXISTS shared_departments (
    id               VARCHAR(64)   NOT NULL,
    parent_id        VARCHAR(64)   NOT NULL DEFAULT '',
    name             VARCHAR(512)  NOT NULL DEFAULT '',
    description      TEXT          NOT NULL,
    address          VARCHAR(1024) NOT NULL DEFAULT '',
    payment_order    TEXT          NOT NULL,
    invoice_footer   TEXT          NOT NULL,
    federation_id    VARCHAR(64)   NOT NULL DEFAULT '',
    federation_name  VARCHAR(512)  NOT NULL DEFAULT '',
    created_at       BIGINT        NOT NULL DEFAULT 0,
    updated_at       BIGINT        NOT NULL DEFAULT 0,
    deleted_at       BIGINT        NOT NULL DEFAULT 0,
    PRIMARY KEY (id, federation_id),
    KEY idx_shared_departments_live (deleted_at)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4 COLLATE=utf8mb4_unicode_ci;

-- Warehouses: the department delete check counts their live rows.
CREATE TABLE IF NOT EXISTS warehouses (
    id             VARCHAR(64) NOT NULL,
    department_id  VARCHAR(64) NOT NULL DEFAULT '',
    created_at     BIGINT      NOT NULL DEFAULT 0,
    updated_at     BIGINT      NOT NULL DEFAULT 0,
    deleted_at     BIGINT      NOT NULL DEFAULT 0,
    PRIMARY KEY (id),
    KEY idx_warehouses_department (department_id, deleted_at)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4 COLLATE=utf8mb4_unicode_ci;

-- Forest sources; the department delete check counts their live rows.
CREATE TABLE IF NOT EXISTS sources (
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
    shared           BOOLEAN      NOT NULL DEFAULT FALSE,
    created_at       BIGINT       NOT NULL DEFAULT 0,
    updated_at       BIGINT       NOT NULL DEFAULT 0,
    deleted_at       BIGINT       NOT NULL DEFAULT 0,
    PRIMARY KEY (id),
    KEY idx_sources_department (department_id, deleted_at)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4 COLLATE=utf8mb4_unicode_ci;
