-- Password-reset and registration links: the SHA-256 digest of each link
-- text and the moment the link stops being valid (column `created`).
CREATE TABLE IF NOT EXISTS password_resets (
    id       VARCHAR(32) NOT NULL,
    user_id  VARCHAR(32) NOT NULL,
    token    CHAR(64)    NOT NULL,
    created  BIGINT      NOT NULL DEFAULT 0,
    PRIMARY KEY (id),
    KEY idx_password_resets_token (token),
    KEY idx_password_resets_user (user_id)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4 COLLATE=utf8mb4_unicode_ci;
