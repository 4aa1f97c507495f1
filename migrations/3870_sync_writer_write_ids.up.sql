-- How a publishing write ended, where its end's answer was lost: each write
-- draws an id of its own and marks its connection's row of `sync_writers`
-- with it (`write_id`) in the update that marks it in flight, so the id is
-- committed with the write and with nothing else. Once the connection's
-- session is gone (its transaction with it), the row's committed `write_id`
-- tells whether the write was kept, whichever session asks.
ALTER TABLE sync_writers ADD COLUMN write_id BIGINT UNSIGNED NOT NULL DEFAULT 0;

-- sync_writer_mark() with the write's id.
CREATE PROCEDURE sync_writer_mark_as(IN id BIGINT UNSIGNED)
BEGIN
  START TRANSACTION;
  UPDATE sync_writers SET seq = seq + 1, stamp = UNIX_TIMESTAMP(), write_id = id
    WHERE holder = CONVERT(@life_lock USING ascii) COLLATE ascii_bin;
  SELECT UNIX_TIMESTAMP(), ROW_COUNT();
END;

-- sync_writer_end_at() with the write's id.
CREATE PROCEDURE sync_writer_end_as(IN changed BIGINT, IN at BIGINT, IN id BIGINT UNSIGNED)
BEGIN
  DECLARE marked BIGINT;
  DECLARE now_at DECIMAL(20, 6);
  DECLARE EXIT HANDLER FOR SQLEXCEPTION
  BEGIN
    ROLLBACK;
    RESIGNAL;
  END;
  IF changed > 0 THEN
    UPDATE sync_writers SET seq = seq + 1, stamp = UNIX_TIMESTAMP(), write_id = id
      WHERE holder = CONVERT(@life_lock USING ascii) COLLATE ascii_bin;
    SET marked = ROW_COUNT(), now_at = UNIX_TIMESTAMP(NOW(6));
    IF marked = 1 AND FLOOR(now_at) = at THEN
      COMMIT;
      SELECT 1, now_at;
    ELSE
      ROLLBACK;
      SELECT 2, now_at;
    END IF;
  ELSE
    ROLLBACK;
  END IF;
END;

-- sync_writer_ended(holder, wait_seconds) answers the committed `write_id`
-- of the connection named `holder` (NULL where it has no row) once that
-- connection's session has ended: it ends a session still there (KILL; the
-- server rolls back what it has not committed), and waits up to
-- `wait_seconds` for the session's own lock, which the server frees once
-- the session's transaction is over. Where the session did not end in time,
-- it answers no row; where the row cannot be read in time (the table locked
-- whole), it fails.
CREATE PROCEDURE sync_writer_ended(IN holder_name VARCHAR(64), IN wait_seconds INT)
BEGIN
  DECLARE owner BIGINT UNSIGNED DEFAULT IS_USED_LOCK(holder_name);
  DECLARE lock_wait BIGINT UNSIGNED DEFAULT @@SESSION.lock_wait_timeout;
  DECLARE EXIT HANDLER FOR SQLEXCEPTION
  BEGIN
    SET SESSION lock_wait_timeout = lock_wait;
    DO RELEASE_LOCK(holder_name);
    RESIGNAL;
  END;
  IF owner IS NOT NULL AND owner <> CONNECTION_ID() THEN
    BEGIN
      -- Gone meanwhile, or a session this user may not end: the wait below tells.
      DECLARE CONTINUE HANDLER FOR SQLEXCEPTION BEGIN END;
      KILL CONNECTION owner;
    END;
  END IF;
  IF GET_LOCK(holder_name, wait_seconds) = 1 THEN
    SET SESSION lock_wait_timeout = wait_seconds;
    SELECT (SELECT write_id FROM sync_writers WHERE holder = CONVERT(holder_name USING ascii) COLLATE ascii_bin);
    SET SESSION lock_wait_timeout = lock_wait;
    DO RELEASE_LOCK(holder_name);
  END IF;
END;

-- The clock of the answers in one statement (a text of several statements
-- can leave its client waiting for a result that a kill between two of them
-- keeps the database from sending): four result sets, each row tagged by its
-- first column: the time (0); the committed rows of sync_writers (1); their
-- latest versions, written or not (2); the registrations of builds before
-- sync_writers (3: how many are left by connections gone, and the oldest
-- live one). The committed rows are read before the latest ones: a write
-- that commits in between shows as in flight (once), never the other way
-- round.
CREATE PROCEDURE sync_writers_read()
BEGIN
  SELECT 0, '', 0, UNIX_TIMESTAMP();
  SELECT 1, holder, seq, stamp FROM sync_writers;
  SET TRANSACTION ISOLATION LEVEL READ UNCOMMITTED;
  SELECT 2, holder, seq, stamp FROM sync_writers;
  SELECT 3, '', COUNT(CASE WHEN IS_USED_LOCK(holder) IS NULL THEN 1 END),
    MIN(CASE WHEN IS_USED_LOCK(holder) IS NOT NULL THEN stamp END) FROM sync_writes;
END;
