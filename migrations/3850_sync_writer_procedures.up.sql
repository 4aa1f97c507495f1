-- The beginning and the end of a publishing write, kept by the database as
-- procedures: their statements are parsed once per session, not with every
-- write.
--
-- sync_writer_mark() begins the write's transaction, marks the connection's
-- row of `sync_writers` (named by the session's @life_lock) with a new `seq`
-- and the database's time, and then answers the database's time again (the
-- write's stamp, read once the mark is made) and whether the row was there
-- to mark. Each statement of a procedure reads the clock as it begins.
CREATE PROCEDURE sync_writer_mark()
BEGIN
  START TRANSACTION;
  UPDATE sync_writers SET seq = seq + 1, stamp = UNIX_TIMESTAMP()
    WHERE holder = CONVERT(@life_lock USING ascii) COLLATE ascii_bin;
  SELECT UNIX_TIMESTAMP(), ROW_COUNT();
END;

-- sync_writer_end(changed) ends a write of one statement, sent right behind
-- it with that statement's ROW_COUNT(): it commits what the statement
-- changed, and rolls back one that changed nothing (or failed), which undoes
-- the mark alone and writes nothing to the database's log.
CREATE PROCEDURE sync_writer_end(IN changed BIGINT)
BEGIN
  IF changed > 0 THEN
    COMMIT;
  ELSE
    ROLLBACK;
  END IF;
END;
