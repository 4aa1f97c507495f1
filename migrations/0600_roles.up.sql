-- Employees of the company's business partners, and the links of driver
-- users to transporter cars. Columns are in the order the repositories insert
-- them by position. User ids compare byte for byte, as in user_roles.
CREATE TABLE IF NOT EXISTS employees (
    id          VARCHAR(32)  NOT NULL,
    client_id   VARCHAR(255) NOT NULL,
    user_id     VARCHAR(64)  CHARACTER SET utf8mb4 COLLATE utf8mb4_bin NOT NULL,
    phone       VARCHAR(255) NOT NULL DEFAULT '',
    created_at  BIGINT       NOT NULL DEFAULT 0,
    updated_at  BIGINT       NOT NULL DEFAULT 0,
    deleted_at  BIGINT       NOT NULL DEFAULT 0,
    PRIMARY KEY (id),
    KEY idx_employees_client (client_id, deleted_at),
    KEY idx_employees_user (user_id, deleted_at)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4 COLLATE=utf8mb4_unicode_ci;

CREATE TABLE IF NOT EXISTS car_users (
    id          VARCHAR(32) NOT NULL,
    car_id      VARCHAR(64) NOT NULL,
    user_id     VARCHAR(64) NOT NULL,
    created_at  BIGINT      NOT NULL DEFAULT 0,
    updated_at  BIGINT      NOT NULL DEFAULT 0,
    deleted_at  BIGINT      NOT NULL DEFAULT 0,
    PRIMARY KEY (id),
    KEY idx_car_users_car (car_id, deleted_at),
    KEY idx_car_users_user (user_id)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4 COLLATE=utf8mb4_unicode_ci;
