-- One account per e-mail address: a unique key over the address in lower
-- case, compared byte for byte (so "ā" and "a" stay two addresses). The key
-- column is invisible, so rows are still inserted and read by position with
-- the fifteen columns of the table. Addresses that several users already
-- share stop this step, before anything changes, with a message naming them.
DROP PROCEDURE IF EXISTS refuse_shared_emails;

CREATE PROCEDURE refuse_shared_emails()
BEGIN
  DECLARE shared_count INT DEFAULT 0;
  DECLARE shared_list TEXT;
  DECLARE refusal VARCHAR(128);
  SELECT COUNT(*), GROUP_CONCAT(address ORDER BY address SEPARATOR ', ') INTO shared_count, shared_list
    FROM (SELECT LOWER(email) COLLATE utf8mb4_bin AS address FROM users
          GROUP BY address HAVING COUNT(*) > 1) AS held_twice;
  IF shared_count > 0 THEN
    SET refusal = LEFT(CONCAT(shared_count, ' e-mail address(es) held by several users: ', shared_list), 128);
    SIGNAL SQLSTATE '45000' SET MESSAGE_TEXT = refusal;
  END IF;
END;

CALL refuse_shared_emails();

DROP PROCEDURE refuse_shared_emails;

ALTER TABLE users
    ADD COLUMN email_key VARCHAR(255) CHARACTER SET utf8mb4 COLLATE utf8mb4_bin
        GENERATED ALWAYS AS (LOWER(email)) STORED INVISIBLE,
    ADD UNIQUE KEY uq_users_email_key (email_key);
