-- Staff accounts, their API tokens and the file shares read with them.
CREATE TABLE IF NOT EXISTS users (
    id              VARCHAR(32)  NOT NULL,
    email           VARCHAR(255) NOT NULL DEFAULT '',
    role            VARCHAR(64)  NOT NULL DEFAULT '',
    password        VARCHAR(255) NOT NULL DEFAULT '',
    storage         VARCHAR(255) NOT NULL DEFAULT '',
    username        VARCHAR(255) NOT NULL DEFAULT '',
    name            VARCHAR(255) NOT NULL DEFAULT '',
    lastname        VARCHAR(255) NOT NULL DEFAULT '',
    quota           VARCHAR(64)  NOT NULL DEFAULT '',
    photo           VARCHAR(255) NOT NULL DEFAULT '',
    timezone        TEXT         NOT NULL,
    mfa_active      BOOLEAN      NOT NULL DEFAULT FALSE,
    mfa_secret      VARCHAR(255) NOT NULL DEFAULT '',
    created         BIGINT       NOT NULL DEFAULT 0,
    deactivated_at  BIGINT       NOT NULL DEFAULT 0,
    PRIMARY KEY (id),
    KEY idx_users_email (email),
    KEY idx_users_username (username)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4 COLLATE=utf8mb4_unicode_ci;

-- Tokens compare byte for byte.
CREATE TABLE IF NOT EXISTS user_tokens (
    id          VARCHAR(32)  NOT NULL,
    token       VARCHAR(128) CHARACTER SET ascii COLLATE ascii_bin NOT NULL,
    user_id     VARCHAR(32)  NOT NULL,
    role        VARCHAR(255) NOT NULL DEFAULT '',
    revoked     BOOLEAN      NOT NULL DEFAULT FALSE,
    created_at  BIGINT       NOT NULL DEFAULT 0,
    updated_at  BIGINT       NOT NULL DEFAULT 0,
    deleted_at  BIGINT       NOT NULL DEFAULT 0,
    PRIMARY KEY (id),
    KEY idx_user_tokens_token (token),
    KEY idx_user_tokens_user (user_id)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4 COLLATE=utf8mb4_unicode_ci;

CREATE TABLE IF NOT EXISTS file_share (
    file_id          VARCHAR(64)  NOT NULL,
    share_with       VARCHAR(32)  NOT NULL,
    share_type       INT          NOT NULL DEFAULT 1,
    expiration       VARCHAR(64)  NOT NULL DEFAULT '',
    allow_reshare    BOOLEAN      NOT NULL DEFAULT FALSE,
    allow_edit       BOOLEAN      NOT NULL DEFAULT FALSE,
    allow_edit_meta  BOOLEAN      NOT NULL DEFAULT FALSE,
    KEY idx_file_share_file (file_id)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4 COLLATE=utf8mb4_unicode_ci;
